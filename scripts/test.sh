#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: first the normal build,
# then the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
status=0
for flavour in release asan; do
    dir=build; [ "$flavour" = asan ] && dir=build-asan
    echo "=== $flavour: build"
    scripts/build.sh "$flavour"
    echo "=== $flavour: tests"
    # The page's own tests (ui_*) do not depend on the C++ flavour: they run once, with the first.
    skip=()
    [ "$flavour" = asan ] && skip=(-E '^ui_')
    ctest --test-dir "$dir" --output-on-failure -j 2 "${skip[@]}" || status=1
done
echo "=== the Debian package: build, lintian, install, try, purge"
scripts/package-test.sh || status=1
exit $status
