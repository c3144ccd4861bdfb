#!/usr/bin/env bash
# Runs one program of the Windows build under 64-bit Wine:
#
#   scripts/windows/wine-run.sh <program.exe> [arguments...]
#
# The toolchain file (cmake/toolchains/x86_64-w64-mingw32.cmake) makes this the emulator of
# the Windows build, so ctest runs every test program through it.
# - Prefix: $VELK_WINDOWS_WINEPREFIX, else build-windows/wine-prefix of this repository; made
#   on first use (wineboot -i, about 12 s and 700 MB) and reused by every later run. A prefix
#   whose making was cut short (no kernel32.dll yet) is made again. Runs that start together
#   wait for one another while the prefix is being made.
# - WINEDEBUG=-all (no debug channels on standard error) and WINEDLLOVERRIDES="mscoree,mshtml="
#   (no Mono or Gecko installer prompt).
# - LC_CTYPE: Wine maps Unix file names through the locale's character set, so non-ASCII
#   names need a UTF-8 locale that exists here: the caller's LC_ALL/LC_CTYPE/LANG when it is
#   one, else C.UTF-8.
# - Working folder: C:\velk-run in the prefix, never the caller's. Drive Z: reaches the whole
#   host, so a program that mistakes a relative or truncated path for its own folder must
#   not find the repository there. The program's own path is made absolute first; every
#   other argument is passed as it is, so give absolute paths.
# - Exit status: the program's exit code, low 8 bits only (Wine passes no more).
set -euo pipefail
[[ $# -ge 1 ]] || {
  echo "usage: $0 <program.exe> [arguments...]" >&2
  exit 2
}
repo=$(cd "$(dirname "$0")/../.." && pwd)
export WINEPREFIX="${VELK_WINDOWS_WINEPREFIX:-$repo/build-windows/wine-prefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

utf8_locale_exists() {
  local wanted=${1,,}
  wanted=${wanted//-/}
  [[ "$wanted" == *.utf8 ]] || return 1
  locale -a 2>/dev/null | tr '[:upper:]' '[:lower:]' | tr -d '-' | grep -qxF "$wanted"
}
chosen=C.UTF-8
for candidate in "${LC_ALL:-}" "${LC_CTYPE:-}" "${LANG:-}"; do
  if [[ -n "$candidate" ]] && utf8_locale_exists "$candidate"; then
    chosen=$candidate
    break
  fi
done
# LC_ALL would override LC_CTYPE; its other categories stay as LANG.
if [[ -n "${LC_ALL:-}" ]]; then
  export LANG="$LC_ALL"
  unset LC_ALL
fi
export LC_CTYPE="$chosen"

prefix_ready() { [[ -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" && -f "$WINEPREFIX/system.reg" ]]; }
if ! prefix_ready; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if ! prefix_ready; then
    rm -rf "$WINEPREFIX"
    echo "wine-run: making the Wine prefix $WINEPREFIX" >&2
    wineboot -i >/dev/null 2>&1
    wineserver -w
    prefix_ready || {
      echo "wine-run: could not make the Wine prefix $WINEPREFIX" >&2
      exit 125
    }
  fi
  exec 9>&-
fi

program=$1
shift
if [[ "$program" == */* && -e "$program" ]]; then
  program=$(realpath "$program")
fi
mkdir -p "$WINEPREFIX/drive_c/velk-run"
cd "$WINEPREFIX/drive_c/velk-run"
exec wine "$program" "$@"
