#!/usr/bin/env bash
# usage: window_close_test.sh CORVANE   (run under xvfb-run)
# The real program under a window manager: its window is titled "Corvane" and 900 x 600, and closing it
# (as the title bar's close button does) ends the process with status 0.
set -u
corvane=$1
openbox >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null' EXIT
sleep 1
"$corvane" &
pid=$!
failures=0
wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Corvane$' | head -n 1)
if [ -z "$wid" ]; then
    echo "no window titled Corvane appeared"
    kill $pid 2>/dev/null
    exit 1
fi
geometry=$(xdotool getwindowgeometry "$wid" | sed -n 's/.*Geometry: //p')
[ "$geometry" = "900x600" ] || { echo "window geometry $geometry, expected 900x600"; failures=$((failures + 1)); }
xdotool windowactivate --sync "$wid" >/dev/null 2>&1
xdotool key --clearmodifiers alt+F4
if ! timeout 20 tail --pid=$pid -f /dev/null; then
    echo "the process did not end when its window was closed"
    kill -9 $pid 2>/dev/null
    failures=$((failures + 1))
fi
wait $pid
status=$?
[ $status -eq 0 ] || { echo "exit status $status after closing the window"; failures=$((failures + 1)); }
[ $failures -eq 0 ] && echo "window: opened as 900x600 and closing it ended the process"
exit $((failures > 0))
