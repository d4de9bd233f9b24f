#!/usr/bin/env bash
# Configures and builds one flavour of the tree.
#   scripts/build.sh            -> build/       (RelWithDebInfo)
#   scripts/build.sh asan       -> build-asan/  (AddressSanitizer + UndefinedBehaviorSanitizer)
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=${1:-release}
jobs=${CORVANE_JOBS:-2}
case "$flavour" in
    release) dir=build; extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    asan) dir=build-asan; extra=(-DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON) ;;
    *) echo "unknown flavour: $flavour (release or asan)" >&2; exit 2 ;;
esac

cmake -S . -B "$dir" -G Ninja -DCORVANE_WERROR=ON "${extra[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"
