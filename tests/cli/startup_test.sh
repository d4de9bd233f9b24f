#!/usr/bin/env bash
# usage: startup_test.sh CORVANE
# The installer switch as the first argument runs only the installer mode (which, with no calculator
# attached, exits with 1 and prints nothing); any other command line starts the window, which
# without a display stops with the fatal start-up error; "--demo" with a configuration it cannot use
# stops before that. "--automation" (a window a WebDriver session may drive) is refused outside the demo.
set -u
corvane=$1
failures=0
check() {  # check WHAT EXPECTED_STATUS EXPECTED_STDERR ARGS...
    local what=$1 status=$2 expected=$3
    shift 3
    local err got
    err=$(env -u DISPLAY -u WAYLAND_DISPLAY "$corvane" "$@" 2>&1 >/dev/null)
    got=$?
    local ok=1
    [ "$got" = "$status" ] || ok=0
    if [ -n "$expected" ]; then
        grep -q -F -- "$expected" <<<"$err" || ok=0
    else
        [ -z "$err" ] || ok=0
    fi
    if [ $ok = 0 ]; then
        echo "$what: exit $got, stderr: '$err' (expected exit $status and stderr '$expected')"
        failures=$((failures + 1))
    fi
}
window="error while running Corvane desktop app"
check "switch first" 1 "" --corvane-install-winusb
check "switch first, with a path" 1 "" --corvane-install-winusb /tmp/corvane_winusb/install_result.txt
check "switch second" 1 "$window" --verbose --corvane-install-winusb
check "switch in another case" 1 "$window" --Corvane-Install-Winusb
check "no arguments" 1 "$window"
check "other arguments" 1 "$window" --whatever 42
check "demo with a configuration it refuses" 1 \
    '--demo: simulated calculator: "bogus" is not a setting of the simulated calculator' --demo='{"bogus": 1}'
check "automation without the demo" 1 "--automation is only accepted together with --demo." --automation
check "automation with the demo" 1 "$window" --demo --automation
[ $failures -eq 0 ] && echo "startup dispatch: all checks passed"
exit $((failures > 0))
