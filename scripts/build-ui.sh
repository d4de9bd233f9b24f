#!/usr/bin/env bash
# Builds the page into ui/dist, and its demo flavour into ui/dist-demo when ui/package.json has a
# "build:demo" script, installing ui/node_modules first when it is missing or older than
# ui/package-lock.json. The C++ build embeds every file of both (the demo set only for `corvane --demo`).
#   scripts/build-ui.sh          -> ui/dist (and ui/dist-demo)
#   scripts/build-ui.sh --test   -> also runs the page's unit tests
set -euo pipefail
cd "$(dirname "$0")/../ui"

run_tests=0
for arg in "$@"; do
    case "$arg" in
        --test) run_tests=1 ;;
        *) echo "usage: scripts/build-ui.sh [--test]" >&2; exit 2 ;;
    esac
done

# The page is built and tested with the project's own Node.js (tools/node), whatever the system has.
. ../scripts/node-env.sh
corvane_use_node

if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    echo "build-ui: installing the page's packages (npm ci)"
    npm ci --no-audit --no-fund --loglevel=error >/dev/null
fi

npm run --silent build -- --logLevel=warn
echo "build-ui: built ui/dist ($(find dist -type f | wc -l) files)"

if node -e 'process.exit(require("./package.json").scripts?.["build:demo"] ? 0 : 1)'; then
    npm run --silent build:demo -- --logLevel=warn
    echo "build-ui: built ui/dist-demo ($(find dist-demo -type f | wc -l) files)"
else
    # An old demo build must not be embedded as if it were current.
    rm -rf dist-demo
    echo "build-ui: the page has no build:demo script yet; skipping ui/dist-demo (corvane --demo will say so)"
fi

if [ "$run_tests" = 1 ]; then
    npm test --silent
fi
