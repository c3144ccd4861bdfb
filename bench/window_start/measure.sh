#!/usr/bin/env bash
# Start-up time of the product window against a minimal WebKitGTK window of the same size,
# measured in one run under one display: process start -> window mapped, -> first frame that
# is not blank (the title bar's strip holds more than a plain background), -> page settled
# (unchanged for 500 ms). Needs a display (use: xvfb-run -a bench/window_start/measure.sh
# [ROUNDS] [PRODUCT]); PRODUCT defaults to build/src/app/velk-lumora, another build of it
# can be compared. build/bench/window_start/minimal-webkit-window and first-frame must exist.
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-5}
product=${2:-build/src/app/velk-lumora}
minimal=build/bench/window_start/minimal-webkit-window
probe=build/bench/window_start/first-frame

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/media" "$work/prefix/drive_c" "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
cp "$product" "$work/media/Setup.exe"
echo '{"softwares": [{"id": 221, "name": "Lab", "version": "1", "package": "lab.exe"}]}' >"$work/media/install.json"
export WINEPREFIX=$work/prefix XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# One line "mapped=M frame=F settled=S" per round, in milliseconds from the start.
declare -A times
for ((i = 0; i < rounds; i++)); do
  for who in minimal product; do
    if [[ $who == minimal ]]; then
      line=$("$probe" "Minimal WebKit" 20000 "$minimal")
    else
      line=$("$probe" "VELK Lumora" 20000 "$work/media/Setup.exe")
    fi
    for field in mapped frame settled; do
      value=$(sed -n "s/.*$field=\(-\?[0-9]*\).*/\1/p" <<<"$line")
      times[$who.$field]+="$value "
    done
  done
done
for who in minimal product; do
  for field in mapped frame settled; do
    values=${times[$who.$field]}
    printf '%-8s %-8s %s ms (median %s)\n' "$who" "$field" "$values" "$(tr ' ' '\n' <<<"$values" | grep . | median)"
  done
done
