#!/usr/bin/env bash
# Start-up time of the product window against a minimal WebKitGTK window of the same size,
# measured in one run under one display: process start -> window mapped, -> first frame that
# is not blank (the title bar's strip holds more than a plain background), -> the page itself
# painted (the rows below the title bar hold something), -> page settled (unchanged for
# 500 ms). Needs a display:
#   xvfb-run -a bench/window_start/measure.sh [ROUNDS] [PRODUCT...]
# PRODUCT defaults to build/src/app/velk-lumora; give several builds of it (say, before and
# after a change) to compare them round by round in the same run.
# build/bench/window_start/minimal-webkit-window and first-frame must exist.
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-5}
shift || true
products=("$@")
[[ ${#products[@]} -gt 0 ]] || products=(build/src/app/velk-lumora)
minimal=build/bench/window_start/minimal-webkit-window
probe=build/bench/window_start/first-frame

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
labels=(minimal)
for index in "${!products[@]}"; do
  media="$work/media$index"
  mkdir -p "$media"
  cp "${products[$index]}" "$media/Setup.exe"
  echo '{"softwares": [{"id": 221, "name": "Lab", "version": "1", "package": "lab.exe"}]}' >"$media/install.json"
  labels+=("product$index")
done
export WINEPREFIX=$work/prefix XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
# The product begins making a missing Wine prefix as it starts. The rounds measure windows on
# a machine that has one, so it is made once here, off the display; otherwise every round
# would start that work again and leave it running into the next windows' rounds.
env -u DISPLAY WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wineboot --init >/dev/null 2>&1
wineserver -w
trap 'wineserver -k 2>/dev/null; rm -rf "$work"' EXIT

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# One line "mapped=M frame=F page=P settled=S" per window and round, in milliseconds from
# its start; the windows take turns so a busy moment of the machine hits all of them.
declare -A times
for ((i = 0; i < rounds; i++)); do
  for who in "${labels[@]}"; do
    if [[ $who == minimal ]]; then
      line=$("$probe" "Minimal WebKit" 40000 "$minimal")
    else
      line=$("$probe" "VELK Lumora" 40000 "$work/media${who#product}/Setup.exe")
      # Whatever Wine work the window started ends with its round.
      wineserver -k 2>/dev/null || true
    fi
    for field in mapped frame page settled; do
      value=$(sed -n "s/.*$field=\(-\?[0-9]*\).*/\1/p" <<<"$line")
      times[$who.$field]+="$value "
    done
  done
done
for index in "${!products[@]}"; do
  echo "product$index: ${products[$index]}"
done
for who in "${labels[@]}"; do
  for field in mapped frame page settled; do
    values=${times[$who.$field]}
    printf '%-9s %-8s %s ms (median %s)\n' "$who" "$field" "$values" "$(tr ' ' '\n' <<<"$values" | grep . | median)"
  done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
