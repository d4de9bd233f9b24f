#!/usr/bin/env bash
# usage: startup_test.sh CORVANE
# The installer switch as the first argument runs only the installer mode (which, with no calculator
# attached, exits with 1 and prints nothing); any other command line starts the window, which
# without a display stops with the fatal start-up error; "--demo" with a configuration it cannot use
# stops before that. "--automation" (a window a WebDriver session may drive) is refused outside the demo.
# "--help" and "--version" answer on standard output; an option the program does not know is refused
# with 2 and a hint (the installer switch in a later position is not refused: the window ignores it).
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
check "switch second" 1 "$window" 42 --corvane-install-winusb
check "switch second, after an option" 1 "$window" --demo --corvane-install-winusb
check "switch in another case" 2 "corvane: unrecognized option '--Corvane-Install-Winusb'" --Corvane-Install-Winusb
check "no arguments" 1 "$window"
check "arguments that are not options" 1 "$window" 42 file.8xp
check "an unknown option" 2 "Try 'corvane --help' for more information." --whatever 42
check "an unknown option before --help" 2 "corvane: unrecognized option '-x'" -x --help
check "help" 0 "" --help
check "version" 0 "" --version

out=$(env -u DISPLAY "$corvane" --demo --help)
grep -q -- "--demo\[=JSON|=@FILE\]" <<<"$out" && grep -q -- "--version" <<<"$out" ||
    { echo "--help printed: $out"; failures=$((failures + 1)); }
out=$("$corvane" --version)
[[ "$out" =~ ^corvane\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "--version printed: $out"; failures=$((failures + 1)); }
check "demo with a configuration it refuses" 1 \
    '--demo: simulated calculator: "bogus" is not a setting of the simulated calculator' --demo='{"bogus": 1}'
check "automation without the demo" 1 "--automation is only accepted together with --demo." --automation
check "automation with the demo" 1 "$window" --demo --automation
[ $failures -eq 0 ] && echo "startup dispatch: all checks passed"
exit $((failures > 0))
