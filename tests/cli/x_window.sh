# Sourced by the window tests that run under xvfb-run.

# wait_for_display: until the X server answers, at most 30 s. Right after xvfb-run starts a script the
# server may not take clients yet, and a program started then stops with "the display :N could not be
# opened".
wait_for_display() {
    local i
    for i in $(seq 120); do
        xdotool getdisplaygeometry >/dev/null 2>&1 && return
        sleep 0.25
    done
}

# wait_for_window PID [SEARCH OPTION...]: the id of the window titled Corvane once it shows, or nothing
# if the program PID ends or 90 s pass. xdotool's own --sync wait gives up with BadWindow when a window
# it is looking at goes away meanwhile, which WebKit's start-up does, so each look is a fresh search.
wait_for_window() {
    local pid=$1 i wid
    shift
    for i in $(seq 360); do
        wid=$(xdotool search "$@" --name '^Corvane$' 2>/dev/null | head -n 1)
        [ -n "$wid" ] && { echo "$wid"; return; }
        kill -0 "$pid" 2>/dev/null || return
        sleep 0.25
    done
}
