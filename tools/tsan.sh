#!/usr/bin/env bash
# The overlapping-call tests (tests/unit/overlap_test.cpp: detection and identification during an
# installation, logins at the same time, events from the workers) and the runtime's own tests, built with
# ThreadSanitizer in a build folder of their own (build-tsan, or CORVANE_TSAN_BUILD). Any data race the
# sanitizer sees fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${CORVANE_TSAN_BUILD:-$root/build-tsan}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
fi
cmake --build "$build" -j 2 --target corvane_overlap_tests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
"$build/tests/corvane_overlap_tests"
