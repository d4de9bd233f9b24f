#!/usr/bin/env bash
# The headless runner as a program: requests on standard input, JSON lines out.
# usage: corvane_cli_test.sh CORVANE_CLI [WRAPPER...]
# With a wrapper (for example the USB emulation tool and "--"), the runner runs under it without
# --simulate, on whatever bus the wrapper provides.
set -euo pipefail
cli=$1
shift
if [ $# -gt 0 ]; then
    run=("$@" "$cli")
else
    run=("$cli" --simulate)
fi

failures=0
expect_line() {  # expect_line OUTPUT LINE
    if ! grep -qxF -- "$2" <<<"$1"; then
        echo "expected the line: $2"
        echo "in the output:"
        echo "$1"
        failures=$((failures + 1))
    fi
}

# With --overlap requests overlap (each runs as its own task), so only one of them opens the
# calculator: two at once would find its interface claimed, as two programs would.
out=$(printf '%s\n' \
    '{"id": 1, "cmd": "detect_calculator", "args": {}}' \
    'not json' \
    '' \
    '{"id": 4, "cmd": "no_such_command"}' | "${run[@]}" --overlap)
expect_line "$out" '{"id":1,"cmd":"detect_calculator","ok":{"connected":true,"model":"TI-84 Plus CE","calculator_id":"0A1B2C3D4E","os_version":"5.8.2.0010"}}'
expect_line "$out" '{"id":null,"error":"The request is not valid JSON"}'
expect_line "$out" '{"id":4,"cmd":"no_such_command","error":"Unknown command \"no_such_command\""}'
[ "$(wc -l <<<"$out")" -eq 3 ] || { echo "expected 3 lines:"; echo "$out"; failures=$((failures + 1)); }

out=$(echo '{"id": 2, "cmd": "get_calculator_id"}' | "${run[@]}")
expect_line "$out" '{"id":2,"cmd":"get_calculator_id","ok":"0A1B2C3D4E"}'

# In turn (the default), answers come in the order of the requests, each before the next starts.
out=$(printf '%s\n' \
    '{"id": 1, "cmd": "detect_calculator"}' \
    '{"id": 2, "cmd": "get_calculator_id"}' \
    '{"id": 3, "cmd": "detect_calculator"}' | "${run[@]}")
[ "$(jq -c .id <<<"$out" | tr '\n' ' ')" = "1 2 3 " ] || { echo "expected answers 1 2 3 in order:"; echo "$out"; failures=$((failures + 1)); }

if [ $# -eq 0 ]; then
    out=$(echo '{"id": 1, "cmd": "detect_calculator"}' | "$cli" --simulate='{"absent": true}')
    expect_line "$out" '{"id":1,"cmd":"detect_calculator","ok":{"connected":false,"model":"","calculator_id":"","os_version":""}}'

    out=$(echo '{"id": 1, "cmd": "get_calculator_id"}' | "$cli" --simulate='{"claim_error": "busy"}')
    expect_line "$out" '{"id":1,"cmd":"get_calculator_id","error":"Claiming the USB interface: the calculator is in use by another application (for example TI Connect CE). Close it and try again."}'

    if err=$("$cli" --simulate='{"granted": 5}' </dev/null 2>&1); then
        echo "a misspelt setting was accepted"
        failures=$((failures + 1))
    fi
    expect_line "$err" 'corvane-cli: simulated calculator: "granted" is not a setting of the simulated calculator'
fi

[ $failures -eq 0 ] && echo "corvane-cli: all checks passed"
exit $((failures > 0))
