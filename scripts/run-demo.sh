#!/usr/bin/env bash
# Runs the installer on the bundled demo package: set-up, build, the demo cloud, then the
# installer window (or, without a display, the same installer in a browser through the
# harness). The packages are real Windows installers that run under Wine; everything the
# demo writes stays under build/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh
scripts/demo-package.sh

demo=$(pwd)/build/demo
mkdir -p "$demo/appdata" "$demo/runtime"
chmod 700 "$demo/runtime"
# A Wine prefix and settings folder of the demo's own: the demo installs into
# build/demo/prefix/drive_c and never touches ~/.wine or your settings.
export WINEPREFIX=$demo/prefix
export XDG_CONFIG_HOME=$demo/appdata
export XDG_RUNTIME_DIR=$demo/runtime
# Quiet Wine, and no offer to download Mono or Gecko into the prefix.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

if [[ ! -f $WINEPREFIX/system.reg ]]; then
  command -v wineboot >/dev/null || { echo "run-demo: wine is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
  echo "First start: preparing the demo's Wine prefix in $WINEPREFIX (about 700 MB, takes a while)..."
  started=$SECONDS
  # A folder left by an older demo, or by an interrupted first start, without Wine's files
  # is not a prefix Wine can take over.
  rm -rf "$WINEPREFIX"
  if ! wineboot -i >"$demo/wineboot.log" 2>&1 || ! wineserver -w; then
    echo "run-demo: wineboot could not make the prefix; see $demo/wineboot.log" >&2
    exit 1
  fi
  echo "The prefix is ready ($((SECONDS - started)) s)."
fi

cloud_log=$demo/demo-cloud.log
node tools/demo-cloud/server.mjs --port 8787 >"$cloud_log" 2>&1 &
cloud_pid=$!
harness_pid=
cleanup() {
  kill "$cloud_pid" 2>/dev/null || true
  [[ -n $harness_pid ]] && kill "$harness_pid" 2>/dev/null || true
}
trap cleanup EXIT

cat <<TEXT

VELK Lumora demo
  Demo cloud:    http://127.0.0.1:8787 (log with verification codes: $cloud_log)
  Demo account:  demo@velk.test / demo1234, or register a new one
  Installed to:  $demo/prefix/drive_c (C:\\ of the demo); each installer notes its
                 command line in install.log in the folder it installed into
  Applications:  a started one shows its command line in a small window and notes it in
                 launches.log beside itself (C:\\VELK\\launches.log for the default folder)

What to do: keep the preselected laboratory application (it is required), pick any others,
press "One-click Install" and watch each row; then "Login", sign in (or register: the
verification code appears in the demo cloud's log), and "Start Using Now" starts the
laboratory application with your session token.
TEXT

if [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]]; then
  "$demo/media/Setup.exe"
else
  echo
  echo "No display found: serving the same installer through the test harness instead."
  build/src/app/velk-harness --port 8080 --exe-path "$demo/media/Setup.exe" \
    --cloud-base http://127.0.0.1:8787 &
  harness_pid=$!
  echo "Open http://127.0.0.1:8080/ in a browser on this machine (Ctrl+C ends the demo)."
  wait "$harness_pid"
fi
