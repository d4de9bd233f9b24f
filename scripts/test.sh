#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: first the normal build,
# then the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer, then the Windows build
# (cross-compiled with MinGW-w64) with its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

# ctest counts a skipped test as passed. Here a skip (found by scripts/skipped-tests.sh, which reads every
# line of ctest's output, not only its summary) fails the run unless the test is listed below, for that
# build, with the reason it may not run there. Each entry: "BUILD|TEST NAME|reason".
allowed_skips=(
    "asan|Runtime.WithoutThreadsCallsAreAnsweredNotRunHere|it takes the process's address space away, and the address sanitizer needs address space of its own"
)

scripts/setup.sh
status=0
for flavour in release asan windows; do
    case "$flavour" in release) dir=build ;; *) dir=build-$flavour ;; esac
    started=$SECONDS
    echo "=== $flavour: build"
    scripts/build.sh "$flavour"
    echo "=== $flavour: tests"
    # The page's own tests (ui_*) do not depend on the C++ flavour: they run once, with the first.
    skip=()
    [ "$flavour" = asan ] && skip=(-E '^ui_')
    log="$dir/ctest-output.txt"
    ctest --test-dir "$dir" --output-on-failure --no-tests=error -j 2 "${skip[@]}" 2>&1 | tee "$log" || status=1
    while IFS= read -r name; do
        reason=
        for entry in "${allowed_skips[@]}"; do
            IFS='|' read -r build test why <<<"$entry"
            [ "$build" = "$flavour" ] && [ "$test" = "$name" ] && reason=$why
        done
        if [ -n "$reason" ]; then
            echo "=== $flavour: skipped as allowed: $name ($reason)"
        else
            echo "=== $flavour: FAILED: $name was skipped, and it is not on the list of tests allowed to skip"
            status=1
        fi
    done < <(scripts/skipped-tests.sh "$log")
    echo "=== $flavour: $((SECONDS - started)) s"
done
echo "=== the Windows installer: build, then install, try and uninstall under Wine"
started=$SECONDS
version=$(sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' config/app.json)
{ scripts/package-windows.sh && tests/windows/installer_wine_test.sh "dist/Corvane-Setup-$version.exe" "$version"; } ||
    status=1
echo "=== the Windows installer: $((SECONDS - started)) s"
echo "=== the Debian package: build, lintian, install, try, purge"
scripts/package-test.sh || status=1
exit $status
