#!/usr/bin/env bash
# Installs what is missing, builds and starts Corvane.
# Until the window lands, this starts the headless command runner on the real USB bus: type one
# JSON request per line, for example {"id": 1, "cmd": "detect_calculator", "args": {}}.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh release >/dev/null
exec build/tools/corvane-cli "$@"
