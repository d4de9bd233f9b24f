#!/usr/bin/env bash
# Installs what is missing, builds and starts Corvane in its window: in demo mode (a simulated
# calculator, our API server's stand-in and a local sign-in, all on this machine), or with --real as
# installed (real USB, real services). Other arguments go to the program. Without a display (a server,
# a container) the window opens on a virtual one (Xvfb), where it runs until it is stopped.
#
# One line per step; each step's own output goes to its log under build/logs/, and a step that fails
# says which it was and where that log is. Only the program is built (with the page it embeds); the
# tests are built by scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=(--demo)
arguments=()
for argument in "$@"; do
    if [ "$argument" = --real ]; then mode=(); else arguments+=("$argument"); fi
done
set -- "${mode[@]}" "${arguments[@]}"

logs=$PWD/build/logs
mkdir -p "$logs"

# fail STEP LOG: names the step that failed and its log, with the log's last lines.
fail() {
    echo >&2
    echo "$1 failed. Its log: $2" >&2
    echo "The log's last lines:" >&2
    tail -n 20 "$2" | sed 's/^/    /' >&2
    exit 1
}

# Shows the build's progress from ninja's "[n/m]" status lines, which go to the log with the rest:
# on a terminal one line that counts up, otherwise a line at every tenth of the way.
progress() {
    local log=$1 line n m shown=-1 tty=0
    [ -t 1 ] && tty=1
    while IFS= read -r line; do
        printf '%s\n' "$line" >>"$log"
        # "[0/2] Re-checking globbed directories..." is CMake's look at the sources, not the build.
        [[ $line =~ ^\[([1-9][0-9]*)/([0-9]+)\] ]] || continue
        n=${BASH_REMATCH[1]} m=${BASH_REMATCH[2]}
        if [ $tty = 1 ]; then
            printf '\r    [%s/%s] %3d%%' "$n" "$m" $((n * 100 / m))
            shown=0
        elif [ $((n * 10 / m)) -gt $shown ]; then
            shown=$((n * 10 / m))
            printf '    [%s/%s] %d%%\n' "$n" "$m" $((n * 100 / m))
        fi
    done
    if [ $tty = 1 ] && [ $shown != -1 ]; then printf '\n'; fi
}

echo "Installing packages…"
scripts/setup.sh >"$logs/setup.log" 2>&1 || fail "Installing packages" "$logs/setup.log"

echo "Building Corvane (first time: a few minutes)…"
: >"$logs/build.log"
if ! scripts/build.sh release corvane 2>&1 | progress "$logs/build.log"; then
    fail "Building Corvane" "$logs/build.log"
fi

what="Corvane"
[ "${1:-}" = --demo ] && what="Corvane in demo mode"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "Starting $what on a virtual display (Xvfb: this machine has no display)…"
    exec xvfb-run -a -s "-screen 0 1280x800x24" build/src/corvane "$@"
fi
echo "Starting $what…"
exec build/src/corvane "$@"
