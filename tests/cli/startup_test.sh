#!/usr/bin/env bash
# usage: startup_test.sh CORVANE
# The installer switch as the first argument runs only the installer mode; any other command line starts
# the window, which without a display stops with the fatal start-up error; "--demo" with a configuration
# it cannot use stops before that. "--automation" (a window a WebDriver session may drive) is refused
# outside the demo. "--help" and "--version" answer on standard output; an option the program does not
# know is refused with 2 and a hint (the installer switch in a later position is not refused: the window
# ignores it).
#
# The installer mode changes the system's configuration, so this test never lets it: it runs it as a
# user who is not the administrator (nobody, in a user namespace of its own when the test runs as
# root), and the installer stops at once with its sentence on standard output, which also shows that
# the installer mode, and not the window, ran. An argument after the switch is refused before that.
set -u
corvane=$1
failures=0
fail() {
    echo "$1"
    failures=$((failures + 1))
}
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
    [ $ok = 1 ] || fail "$what: exit $got, stderr: '$err' (expected exit $status and stderr '$expected')"
}
not_administrator=()
[ "$(id -u)" = 0 ] && not_administrator=(unshare --user --map-user=65534 --map-group=65534)
check_installer() {  # check_installer WHAT EXPECTED_STDOUT ARGS...
    local what=$1 expected=$2
    shift 2
    local out got
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY "${not_administrator[@]}" "$corvane" "$@" 2>/dev/null)
    got=$?
    [ "$got" = 1 ] && [ "$out" = "$expected" ] ||
        fail "$what: exit $got, stdout: '$out' (expected exit 1 and stdout '$expected')"
}
window="error while running Corvane desktop app"
check_installer "switch first" "The USB access setup must run with administrator rights." --corvane-install-winusb
check_installer "switch first, with a path" "The USB access setup takes no arguments." \
    --corvane-install-winusb /etc/shadow
check_installer "switch first, with an empty argument" "The USB access setup takes no arguments." \
    --corvane-install-winusb ""
check "switch second" 1 "$window" 42 --corvane-install-winusb
check "switch second, after an option" 1 "$window" --demo --corvane-install-winusb
check "switch in another case" 2 "corvane: unrecognized option '--Corvane-Install-Winusb'" --Corvane-Install-Winusb
check "no arguments" 1 "$window"
check "no arguments, and why" 1 "there is no display to open a window on (DISPLAY is not set)"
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
