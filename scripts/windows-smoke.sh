#!/usr/bin/env bash
# Builds the Windows libraries (scripts/windows-deps.sh, reused when built), cross-compiles the smoke
# programs of tests/windows against them into build-windows-smoke/, shows the DLLs each program
# imports, and runs them under Wine (a Wine prefix of its own in that folder) through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${CORVANE_JOBS:-2}
dir=build-windows-smoke
prefix=$(scripts/windows-deps.sh | tail -n 1)
# What CMake found in another prefix stays in its cache: the folder is configured afresh unless its
# last configuration was against this prefix.
fresh=()
[ "$(cat "$dir/windows-deps.prefix" 2>/dev/null)" = "$prefix" ] || fresh=(--fresh)
cmake "${fresh[@]}" -S tests/windows -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw64.cmake" -DCORVANE_WINDOWS_DEPS="$prefix" >/dev/null
echo "$prefix" >"$dir/windows-deps.prefix"
cmake --build "$dir" -j "$jobs"
for exe in "$dir"/*.exe; do
    echo "== $exe imports:"
    x86_64-w64-mingw32-objdump -p "$exe" | grep "DLL Name"
done
ctest --test-dir "$dir" --output-on-failure --no-tests=error -V
