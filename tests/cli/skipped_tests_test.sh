#!/usr/bin/env bash
# usage: skipped_tests_test.sh SCRIPTS_DIR
# scripts/skipped-tests.sh on the output of a real ctest run of a small project: tests skipped by their
# return code and by their output, a disabled test, names long enough to shorten ctest's dots and names
# with spaces, and tests that ran (one with "Skipped" in its name) are not named. The same output cut
# before ctest's summary (a run that stopped early) still names every skipped test that had its line.
set -euo pipefail
find_skipped=$1/skipped-tests.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

long=a_test_whose_name_is_long_enough_that_ctest_leaves_only_three_dots_between_it_and_its_result
cat >"$work/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(skips NONE)
enable_testing()
add_test(NAME by_return_code COMMAND sh -c "exit 77")
add_test(NAME $long COMMAND sh -c "exit 77")
add_test(NAME "Suite.Case with spaces" COMMAND sh -c "exit 77")
set_tests_properties(by_return_code $long "Suite.Case with spaces" PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME by_output COMMAND sh -c "echo '[  SKIPPED ] 1 test'")
set_tests_properties(by_output PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED")
add_test(NAME disabled COMMAND true)
set_tests_properties(disabled PROPERTIES DISABLED TRUE)
add_test(NAME Skipped.ButRan COMMAND true)
add_test(NAME failed COMMAND false)
EOF
cmake -S "$work" -B "$work/build" >/dev/null
ctest --test-dir "$work/build" -j 2 --output-on-failure >"$work/output.txt" 2>&1 || true

expected="Suite.Case with spaces
$long
by_output
by_return_code
disabled"
got=$("$find_skipped" "$work/output.txt")
[ "$got" = "$expected" ] || fail "from the whole output: '$got'; the output was: $(cat "$work/output.txt")"

sed '/tests passed/,$d' "$work/output.txt" >"$work/cut.txt"
got=$("$find_skipped" "$work/cut.txt")
[ "$got" = "$expected" ] || fail "from the output without its summary: '$got'"

[ "$failures" -eq 0 ] || exit 1
echo "every skipped and disabled test named, with or without the summary"
