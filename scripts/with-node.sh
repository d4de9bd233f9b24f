#!/usr/bin/env bash
# Runs a command with the project's own Node.js and npm first on PATH (scripts/node-env.sh), e.g.
#   scripts/with-node.sh npm --prefix ui run test:browser
set -euo pipefail
. "$(dirname "$0")/node-env.sh"
corvane_use_node
exec "$@"
