#!/usr/bin/env bash
# Installs what is missing, builds and starts Corvane in its window. Without a display (a server, a
# container) the window opens on a virtual one (Xvfb), where it runs until it is stopped.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh release >/dev/null
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: starting Corvane on a virtual display (Xvfb)."
    exec xvfb-run -a -s "-screen 0 1280x800x24" build/src/corvane "$@"
fi
exec build/src/corvane "$@"
