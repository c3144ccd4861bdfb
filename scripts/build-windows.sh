#!/usr/bin/env bash
# Builds the core, the product (VELKLumora.exe), the harness and the core's tests as 64-bit
# Windows programs with Debian's mingw-w64 into build-windows/ (Release, warnings as errors).
#
#   scripts/build-windows.sh [target...]     no target: everything
#   VELK_WINDOWS_BUILD_DIR=<dir>             another build folder than build-windows/
#
# On the way it installs the Windows build's Debian packages when one is missing
# (scripts/setup.sh), builds the libraries for Windows (scripts/windows-deps.sh, cached
# outside the repository) and fetches the WebView2 SDK (scripts/windows/fetch-webview2.sh).
# The web app is built first when ui/dist does not exist yet (scripts/build.sh rebuilds it).
# It takes /tmp/velk-build-windows.lock for the configure and build steps itself, so do not
# wrap it in that lock. Run the tests afterwards with ctest in build-windows/ (each program
# runs under Wine through scripts/windows/wine-run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
build_dir=${VELK_WINDOWS_BUILD_DIR:-build-windows}

windows_packages=(gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev nasm dpkg-dev
  libgtest-dev nlohmann-json3-dev wine)
for package in "${windows_packages[@]}"; do
  if [[ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)" != "install ok installed" ]]; then
    scripts/setup.sh
    break
  fi
done

deps=$(scripts/windows-deps.sh)
webview2_sdk=$(scripts/windows/fetch-webview2.sh)

if [[ -f ui/package.json && ! -f ui/dist/index.html ]]; then
  (cd ui && npm run --silent build)
fi

targets=()
for target in "$@"; do
  targets+=(--target "$target")
done
(
  flock 9
  # -O2 as in the Linux build: at -O3, GCC 12 warns of overlapping copies inside std::string
  # concatenations that cannot overlap (a false -Wrestrict), which -Werror turns into errors.
  cmake -S . -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/x86_64-w64-mingw32.cmake" \
    -DVELK_WINDOWS_DEPS="$deps" -DVELK_WEBVIEW2_SDK="$webview2_sdk" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DVELK_WARNINGS_AS_ERRORS=ON >/dev/null
  cmake --build "$build_dir" -j"$(nproc)" "${targets[@]}"
) 9>/tmp/velk-build-windows.lock
echo "build-windows: done in $((SECONDS - started)) s" >&2
