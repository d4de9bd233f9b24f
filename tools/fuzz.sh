#!/usr/bin/env bash
# Runs the libFuzzer targets of tests/fuzz: tools/fuzz.sh TARGET|all SECONDS [libFuzzer options...]
# Builds them first with clang in a build folder of their own (build-fuzz, or CORVANE_FUZZ_BUILD), so
# the normal builds stay with g++. Each target starts from its committed seeds (tests/fuzz/corpus/T)
# and keeps what it finds in build-fuzz/corpus/T; a crash input lands in build-fuzz/artifacts/.
# SECONDS 0 means no time limit (give -runs=N instead). One target at a time, in one process each.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${CORVANE_FUZZ_BUILD:-$root/build-fuzz}
all=(download_answer_fuzz dusb_receive_fuzz variable_file_fuzz base64_fuzz token_header_fuzz key_set_fuzz fetch_url_fuzz
     listing_answer_fuzz variable_header_fuzz parameter_answer_fuzz screenshot_answer_fuzz)

if [ $# -lt 2 ]; then
    echo "usage: $0 TARGET|all SECONDS [libFuzzer options...]   targets: ${all[*]}" >&2
    exit 2
fi
which=$1 seconds=$2
shift 2
if [ "$which" = all ]; then targets=("${all[@]}"); else targets=("$which"); fi

cxx=${CXX_FUZZ:-$(command -v clang++-16 || true)}
if [ -z "$cxx" ]; then
    echo "fuzz: clang++ not found (scripts/setup.sh installs clang-16 and libclang-rt-16-dev)" >&2
    exit 1
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
        -DCORVANE_FUZZ=ON >/dev/null
fi
cmake --build "$build" -j 2 --target "${targets[@]}"

status=0
for t in "${targets[@]}"; do
    mkdir -p "$build/corpus/$t" "$build/artifacts"
    limit=()
    [ "$seconds" != 0 ] && limit=(-max_total_time="$seconds")
    echo "=== $t"
    if ! "$build/tests/fuzz/$t" "${limit[@]}" -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$t-" "$@" "$build/corpus/$t" "$root/tests/fuzz/corpus/$t" \
        >"$build/$t.log" 2>&1; then
        status=1
        tail -n 40 "$build/$t.log"
    fi
    grep -E 'stat::number_of_executed_units|Done [0-9]+ runs' "$build/$t.log" | tail -n 2 || true
done
exit $status
