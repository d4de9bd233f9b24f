#!/usr/bin/env bash
# Configures and builds one flavour of the tree: everything, or only the targets named after it.
#   scripts/build.sh            -> build/       (RelWithDebInfo)
#   scripts/build.sh asan       -> build-asan/  (AddressSanitizer + UndefinedBehaviorSanitizer)
#   scripts/build.sh release corvane -> only the program (and the page it embeds), as start.sh does
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=${1:-release}
targets=()
[ $# -gt 1 ] && targets=(--target "${@:2}")
jobs=${CORVANE_JOBS:-2}
case "$flavour" in
    release) dir=build; extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    asan) dir=build-asan; extra=(-DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON) ;;
    *) echo "unknown flavour: $flavour (release or asan)" >&2; exit 2 ;;
esac

cmake -S . -B "$dir" -G Ninja -DCORVANE_WERROR=ON "${extra[@]}" >/dev/null
cmake --build "$dir" -j "$jobs" "${targets[@]}"
