#!/usr/bin/env bash
# usage: private_polkit.sh usb_access_setup_test.sh CORVANE CORVANE_USB_EMULATE LOCAL_RULE
# The USB access setup as the program starts it: the installer mode of the real program through the real
# pkexec, with a calculator on an emulated USB bus, writing into the private /etc that private_polkit.sh
# gives it (and a udevadm that records its calls). pkexec passes the caller's umask on, and a user's
# umask may be 000: the folders the setup makes must still be changeable by root alone, and its rule
# must be LOCAL_RULE (the build's) with mode 0644. A folder that others than root can change, as earlier
# versions left /etc/udev under such a umask, is refused: anyone could put a rule there that udev runs as
# root.
set -euo pipefail
corvane=$1
emulate=$2
expected_rule=$3
# It removes /etc/udev: only ever in the copy of /etc that private_polkit.sh put in place.
if [ -z "${CORVANE_PRIVATE_ETC:-}" ] || ! mountpoint -q /etc; then
    echo "usb_access_setup_test.sh: run it through tests/driver/private_polkit.sh (it changes /etc)"
    exit 1
fi

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

work=/run/corvane-setup-test
mkdir -p "$work/bin" "$work/overlay-work"
# udevadm, wherever the setup looks for it first (/usr/bin), only records what it was asked.
printf '#!/bin/sh\necho "$*" >>%s/udevadm.log\n' "$work" >"$work/bin/udevadm"
chmod 755 "$work/bin/udevadm"
mount -t overlay corvane-bin -o "lowerdir=/usr/bin,upperdir=$work/bin,workdir=$work/overlay-work" /usr/bin
# What pkexec starts as root: notes the umask it was given, then the installer mode with the calculator.
cat >"$work/setup" <<EOF
#!/bin/sh
umask >$work/umask
exec env TMPDIR=$work "$emulate" -- "$corvane" --corvane-install-winusb
EOF
chmod 755 "$work/setup"

setup() {  # runs the setup from a caller whose umask is 000; sets $status and $out
    rm -f "$work/udevadm.log" "$work/umask"
    status=0
    out=$(umask 000 && pkexec "$work/setup" 2>"$work/stderr") || status=$?
}
described() { stat -c '%n %A %U:%G' "$@" 2>&1; }

rules=/etc/udev/rules.d
rule=$rules/71-corvane-ti84ce-local.rules

echo "--- no /etc/udev yet"
rm -rf /etc/udev
setup
[ "$(cat "$work/umask")" = 0000 ] || fail "pkexec did not pass the umask 000 on: $(cat "$work/umask")"
[ "$status" -eq 0 ] && [ "$out" = OK ] || fail "setup: exit $status, output '$out', $(cat "$work/stderr")"
expected_modes="/etc/udev drwxr-xr-x root:root
$rules drwxr-xr-x root:root
$rule -rw-r--r-- root:root"
[ "$(described /etc/udev $rules $rule)" = "$expected_modes" ] ||
    fail "what the setup made is not root's alone:
$(described /etc/udev $rules $rule)"
cmp -s "$rule" "$expected_rule" || fail "the rule is not $expected_rule: $(cat "$rule" 2>&1)"
[ "$(ls -A $rules)" = 71-corvane-ti84ce-local.rules ] || fail "left in $rules: $(ls -A $rules)"
applied="control --reload-rules
trigger --action=change --subsystem-match=usb --attr-match=idVendor=0451 --attr-match=idProduct=e008"
asked() { cat "$work/udevadm.log" 2>&1; }
[ "$(asked)" = "$applied" ] || fail "udevadm was asked: $(asked)"

echo "--- the same again: nothing to write, udev applies it"
before=$(stat -c %i "$rule" 2>&1 || true)
setup
[ "$status" -eq 0 ] && [ "$out" = OK ] || fail "second setup: exit $status, output '$out'"
[ "$(stat -c %i "$rule")" = "$before" ] || fail "second setup: the rule was written again"
[ "$(asked)" = "$applied" ] || fail "second setup: udevadm was asked: $(asked)"

echo "--- /etc/udev writable by everyone, as an earlier setup under umask 000 left it"
rm -rf /etc/udev
mkdir /etc/udev
chmod 0777 /etc/udev
setup
[ "$status" -eq 1 ] || fail "a folder anyone can change: exit $status"
[[ "$out" == "The USB access rule was not written: /etc/udev can be changed by others than root."* ]] ||
    fail "a folder anyone can change: output '$out'"
[ ! -e $rules ] || fail "a folder anyone can change: the setup wrote into it: $(ls -lA /etc/udev)"
[ ! -e "$work/udevadm.log" ] || fail "a folder anyone can change: udevadm was asked: $(asked)"

[ "$failures" -eq 0 ] || exit 1
echo "the setup made root's folders and rule under umask 000, and refused a folder others can change"
