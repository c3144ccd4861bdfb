#!/bin/sh
# A stand-in for an installed application of the demo: it notes how it was started (the
# session token arrives as "/token=...") in launches.log beside itself, prints it, and shows
# it in a small window when a display is available.
here=$(cd "$(dirname "$0")" && pwd)
line="$(date '+%Y-%m-%d %H:%M:%S') $(basename "$0") started with: $*"
echo "$line" >>"$here/launches.log"
echo "$line"
if [ -n "${DISPLAY:-}" ] && command -v xmessage >/dev/null 2>&1; then
  xmessage -center -title "$(basename "$0")" "$line" &
fi
