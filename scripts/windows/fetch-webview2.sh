#!/usr/bin/env bash
# Fetches the WebView2 SDK (the NuGet package Microsoft.Web.WebView2 at a pinned version)
# with the ordinary NuGet client, `dotnet restore`, into a cache outside the repository, and
# prints the SDK's folder (the one holding build/native/include/WebView2.h) on standard
# output: pass it to CMake as -DVELK_WEBVIEW2_SDK=<that folder>. A cache that already holds
# the package is reused without asking the registry.
# Usage: scripts/windows/fetch-webview2.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

version=1.0.2903.40
cache=${XDG_CACHE_HOME:-$HOME/.cache}/velk-windows-deps/webview2-$version
sdk=$cache/packages/microsoft.web.webview2/$version

if [[ ! -f $sdk/build/native/include/WebView2.h || ! -f $sdk/build/native/x64/WebView2Loader.dll ]]; then
  command -v dotnet >/dev/null || { echo "fetch-webview2: dotnet (the NuGet client) is missing; run scripts/setup.sh" >&2; exit 1; }
  mkdir -p "$cache"
  # The project is restored from a copy in the cache, so that restore's obj/ output never
  # lands in the repository.
  cp "$here/webview2-sdk/webview2-sdk.csproj" "$cache/"
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
    dotnet restore "$cache/webview2-sdk.csproj" --packages "$cache/packages" \
    -p:WebView2Version="$version" --verbosity quiet >&2
  [[ -f $sdk/build/native/include/WebView2.h ]] ||
    { echo "fetch-webview2: the package has no build/native/include/WebView2.h" >&2; exit 1; }
fi
echo "$sdk"
