#!/usr/bin/env bash
# Start-up time of the product window (process start -> window mapped) against a minimal
# WebKitGTK window of the same size, measured in one run under one display. Needs a
# display (use: xvfb-run -a bench/window_start/measure.sh [ROUNDS]).
#   build/src/app/velk-lumora and build/bench/window_start/minimal-webkit-window must exist.
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-5}
product=build/src/app/velk-lumora
minimal=build/bench/window_start/minimal-webkit-window

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/media" "$work/prefix/drive_c" "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
cp "$product" "$work/media/Setup.exe"
echo '{"softwares": [{"id": 221, "name": "Lab", "version": "1", "package": "lab.exe"}]}' >"$work/media/install.json"
export WINEPREFIX=$work/prefix XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime

# Milliseconds from the start of the program to its window being mapped.
time_to_window() {
  local title=$1
  shift
  local start end pid
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 &
  pid=$!
  xdotool search --sync --onlyvisible --name "^$title\$" >/dev/null
  end=$(date +%s%N)
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null || true
  echo $(((end - start) / 1000000))
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

product_times=() minimal_times=()
for ((i = 0; i < rounds; i++)); do
  minimal_times+=("$(time_to_window "Minimal WebKit" "$minimal")")
  product_times+=("$(time_to_window "VELK Lumora" "$work/media/Setup.exe")")
done
product_ms=$(printf '%s\n' "${product_times[@]}" | median)
minimal_ms=$(printf '%s\n' "${minimal_times[@]}" | median)
echo "product window: ${product_times[*]} ms (median $product_ms)"
echo "minimal window: ${minimal_times[*]} ms (median $minimal_ms)"
awk -v p="$product_ms" -v m="$minimal_ms" 'BEGIN {printf "ratio (product / minimal): %.2f\n", p / m}'
