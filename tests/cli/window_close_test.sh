#!/usr/bin/env bash
# usage: window_close_test.sh CORVANE [ARGS...]   (run under xvfb-run)
# The real program (started with ARGS, e.g. --demo) under a window manager: its window is titled
# "Corvane" and 900 x 600, and closing it (as the title bar's close button does) ends the process with
# status 0. A program built without the demo page refuses --demo at start: that skips (77).
set -u
. "$(dirname "$0")/x_window.sh"
corvane=$1
shift
errors=$(mktemp)
openbox >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null; rm -f "$errors"' EXIT
sleep 1
"$corvane" "$@" 2> >(tee "$errors" >&2) &
pid=$!
failures=0
wid=$(wait_for_window $pid --onlyvisible)
if [ -z "$wid" ]; then
    if grep -q -F "The demo page is not built into this program." "$errors"; then
        echo "skipped: this build has no demo page (ui/ has no build:demo script yet)"
        exit 77
    fi
    echo "no window titled Corvane appeared"
    kill $pid 2>/dev/null
    exit 1
fi
geometry=$(xdotool getwindowgeometry "$wid" | sed -n 's/.*Geometry: //p')
[ "$geometry" = "900x600" ] || { echo "window geometry $geometry, expected 900x600"; failures=$((failures + 1)); }
# On a loaded machine a key press can reach the window manager before the window has the focus and
# be lost: press again while the window is still there. A window that is gone while the process lives
# on is the fault this test is for.
ended=0
for attempt in 1 2 3 4; do
    xdotool windowactivate --sync "$wid" >/dev/null 2>&1
    xdotool key --clearmodifiers alt+F4
    if timeout 10 tail --pid=$pid -f /dev/null; then ended=1; break; fi
    xdotool getwindowname "$wid" >/dev/null 2>&1 || break  # closed, yet the process lives on
done
if [ $ended -eq 0 ]; then
    echo "the process did not end when its window was closed"
    kill -9 $pid 2>/dev/null
    failures=$((failures + 1))
fi
wait $pid
status=$?
[ $status -eq 0 ] || { echo "exit status $status after closing the window"; failures=$((failures + 1)); }
[ $failures -eq 0 ] && echo "window: opened as 900x600 and closing it ended the process"
exit $((failures > 0))
