#!/usr/bin/env bash
# Installs what is missing, builds and starts Corvane in its window: in demo mode (a simulated
# calculator, our API server's stand-in and a local sign-in, all on this machine), or with --real as
# installed (real USB, real services). Other arguments go to the program. Without a display (a server,
# a container) the window opens on a virtual one (Xvfb), where it runs until it is stopped.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=(--demo)
arguments=()
for argument in "$@"; do
    if [ "$argument" = --real ]; then mode=(); else arguments+=("$argument"); fi
done
set -- "${mode[@]}" "${arguments[@]}"

scripts/setup.sh
scripts/build.sh release >/dev/null
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: starting Corvane on a virtual display (Xvfb)."
    exec xvfb-run -a -s "-screen 0 1280x800x24" build/src/corvane "$@"
fi
exec build/src/corvane "$@"
