#!/usr/bin/env bash
# Installs everything the project needs on a Debian 12 machine: the Debian packages and
# the web app's npm dependencies. Safe to run again; it only touches the network when
# something is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  build-essential cmake pkg-config
  # core libraries
  libgtest-dev libgmock-dev libspdlog-dev libfmt-dev libyaml-cpp-dev nlohmann-json3-dev
  libcurl4-openssl-dev libcpp-httplib-dev libssl-dev libbrotli-dev
  zlib1g-dev libbz2-dev liblzma-dev libzstd-dev libdeflate-dev libisal-dev
  # the product window
  libwebkit2gtk-4.1-dev libgtk-3-dev
  # draws the window's first frame (an SVG picture) before the page paints
  librsvg2-common
  # tools used by tests, fixtures, benchmarks and the GUI test
  7zip zip unzip libarchive-tools curl python3
  clang libclang-rt-14-dev
  xvfb xauth xdotool x11-apps x11-utils imagemagick webkit2gtk-driver
  # real Windows programs: 64-bit Wine only (never wine32: these machines cannot run 32-bit
  # code), and the compilers for the helper program, test programs and demo installers
  wine wine64 g++-mingw-w64-x86-64 nsis
  # the native Windows build (scripts/build-windows.sh): the -posix thread model compilers,
  # Debian's Windows zlib, nasm for ISA-L, dpkg-source for the libraries' source packages
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev nasm dpkg-dev
  # the web app and its browser tests
  chromium
  # the web app's font and picture scripts (ui/scripts)
  fonts-noto-cjk python3-fonttools python3-brotli
  # the Chinese user's locale, for the tests that run Windows programs under it
  locales
)

missing=()
# Node.js may come from Debian or from NodeSource (whose nodejs bundles npm and conflicts
# with Debian's npm package): ask for Debian's only when there is no node at all.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# zh_CN.UTF-8 generated (a fresh machine has only C.UTF-8), without touching locale.gen.
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
  echo "setup: generating the locale zh_CN.UTF-8"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" localedef -i zh_CN -c -f UTF-8 -A /usr/share/locale/locale.alias zh_CN.UTF-8
fi

# npm ci only when the lock file changed since the last install.
install_node_modules() {
  local dir=$1
  [[ -f "$dir/package-lock.json" ]] || return 0
  local stamp="$dir/node_modules/.setup-stamp"
  local want
  want=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
  if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$want" ]]; then
    echo "setup: npm ci in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    echo "$want" >"$stamp"
  fi
}
install_node_modules ui
install_node_modules tools/demo-cloud
install_node_modules tests/e2e
