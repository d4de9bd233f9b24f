#!/usr/bin/env bash
# Configures and builds one flavour of the tree: everything, or only the targets named after it.
#   scripts/build.sh            -> build/       (RelWithDebInfo)
#   scripts/build.sh asan       -> build-asan/  (AddressSanitizer + UndefinedBehaviorSanitizer)
#   scripts/build.sh release corvane -> only the program (and the page it embeds), as start.sh does
#   scripts/build.sh windows    -> build-windows/ (RelWithDebInfo, cross-compiled for 64-bit Windows with
#                                  cmake/toolchain-mingw64.cmake against the libraries of
#                                  scripts/windows-deps.sh and scripts/windows-ui-deps.sh, which it
#                                  builds first when they are not built yet; its
#                                  tests run under Wine: ctest --test-dir build-windows)
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=${1:-release}
targets=()
[ $# -gt 1 ] && targets=(--target "${@:2}")
jobs=${CORVANE_JOBS:-2}
case "$flavour" in
    release) dir=build; extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    asan) dir=build-asan; extra=(-DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON) ;;
    windows)
        dir=build-windows
        deps=$(scripts/windows-deps.sh | tail -n 1)
        # The WebView2 SDK and libwdi (the window and the driver set-up), fetched and built the same way.
        ui_deps=$(scripts/windows-ui-deps.sh | tail -n 1)
        # The tests under Wine compare the program with the Linux build of this clone (build/), when
        # there is one.
        linux_build=
        [ -x build/tools/corvane-cli ] && [ -x build/tools/corvane-api-standin ] && linux_build=$PWD/build
        extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw64.cmake"
               -DCORVANE_WINDOWS_DEPS="$deps" -DCORVANE_WINDOWS_UI_DEPS="$ui_deps" -DCORVANE_LINUX_BUILD="$linux_build")
        # What CMake found in another prefix stays in its cache: the folder is configured afresh unless
        # its last configuration was against these prefixes.
        [ "$(cat "$dir/windows-deps.prefix" 2>/dev/null)" = "$deps" ] &&
            [ "$(cat "$dir/windows-ui-deps.prefix" 2>/dev/null)" = "$ui_deps" ] || extra+=(--fresh) ;;
    *) echo "unknown flavour: $flavour (release, asan or windows)" >&2; exit 2 ;;
esac

cmake -S . -B "$dir" -G Ninja -DCORVANE_WERROR=ON "${extra[@]}" >/dev/null
if [ "$flavour" = windows ]; then
    echo "$deps" >"$dir/windows-deps.prefix"
    echo "$ui_deps" >"$dir/windows-ui-deps.prefix"
fi
cmake --build "$dir" -j "$jobs" "${targets[@]}"
