#!/usr/bin/env bash
# Names the tests that did not run, from ctest's output (a file), each once: wherever the output says so,
# on each test's own line ("12/80 Test #12: name ....***Skipped", "***Not Run (Disabled)") and in the
# summary at the end ("  42 - name (Skipped)", "(Disabled)"), which a run that stops early never prints.
# A disabled test did not run either. scripts/test.sh fails a run with any that may not skip.
#   scripts/skipped-tests.sh CTEST_OUTPUT
set -euo pipefail
{
    sed -n 's/^ *[0-9]*\/[0-9]* *Test *#[0-9]*: \(.*\) \.*\*\*\*\(Skipped\|Not Run (Disabled)\) .*$/\1/p' "$1"
    sed -n '/^The following tests did not run:/,/^$/p' "$1" |
        sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (\(Skipped\|Disabled\))$/\1/p'
} | sort -u
