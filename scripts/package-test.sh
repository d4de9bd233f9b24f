#!/usr/bin/env bash
# The Debian package as a user gets it: builds it (scripts/package.sh), checks it with lintian (no
# errors, and no warning but those listed below and in the README), validates its desktop entry,
# AppStream data and polkit action, installs it with apt-get, runs both programs from /usr/bin (the runner and
# its forms for people against the simulated calculator, the window in demo mode under Xvfb until the
# sign-in shows), then purges it and checks that nothing of it is left, in /etc neither: before the
# installation the USB access setup writes its own rule there, as it does where the package is not
# installed, and the package removes it. Installs into this machine's system: run as root; without root it
# fails. scripts/test.sh runs it after the other tests.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# lintian's warnings that the package keeps, each with its reason in the README ("Installing").
kept_warnings=(
)

if [ "$(id -u)" -ne 0 ]; then
    echo "package-test: FAILED: it installs the package into the system, which needs root: run it as root"
    exit 1
fi

# One run at a time on a machine: the package is installed into the system.
mkdir -p /run/lock
exec 9>/run/lock/corvane-package-test.lock
flock 9

failures=0
check() {  # check WHAT COMMAND...: runs COMMAND, counts a failure
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAILED: $what"
        failures=$((failures + 1))
    fi
}

echo "=== package: build"
scripts/package.sh
deb=$(ls "$root"/dist/corvane_*.deb)
work=$root/build-package/package-test
rm -rf "$work"
mkdir -p "$work"

echo "=== package: lintian"
lintian_status=0
lintian --info --display-level '>=info' --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 || lintian_status=$?
cat "$work/lintian.txt"
lintian_clean() {
    # 1: it found errors; anything above: it could not check the package at all.
    if [ $lintian_status -ne 0 ] || grep -q '^E: ' "$work/lintian.txt"; then return 1; fi
    local tag ok=0
    for tag in $(sed -n 's/^W: [^ ]*: \([^ ]*\).*/\1/p' "$work/lintian.txt" | sort -u); do
        if ! printf '%s\n' "${kept_warnings[@]}" | grep -qxF -- "$tag"; then
            echo "lintian warning $tag is not among the kept ones (fix it, or keep it in the README and here)"
            ok=1
        fi
    done
    return $ok
}
check "lintian: no errors, no warnings but the kept ones" lintian_clean

echo "=== package: the files it ships"
dpkg-deb --contents "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$work/contents.txt"
mkdir "$work/unpacked"
dpkg-deb --extract "$deb" "$work/unpacked"
check "desktop entry valid" desktop-file-validate "$work/unpacked/usr/share/applications/com.corvane.app.desktop"
check "AppStream data valid" appstreamcli validate --no-net \
    "$work/unpacked/usr/share/metainfo/com.corvane.app.metainfo.xml"
policy=$work/unpacked/usr/share/polkit-1/actions/com.corvane.app.policy
annotation() { xmllint --xpath "string(//action/annotate[@key='org.freedesktop.policykit.exec.$1'])" "$policy"; }
check "polkit action valid" xmllint --noout --nonet --dtdvalid /usr/share/polkit-1/policyconfig-1.dtd "$policy"
check "polkit action for /usr/bin/corvane --corvane-install-winusb" \
    test "$(annotation path) $(annotation argv1)" = "/usr/bin/corvane --corvane-install-winusb"
check "polkit action's message" test "$(xmllint --xpath 'string(//action/message)' "$policy")" = \
    "Corvane needs to set up USB access for your calculator"
programs=$(grep -E '^/usr/bin/.' "$work/contents.txt" | sort | tr '\n' ' ')
check "only the two programs in /usr/bin ($programs)" test "$programs" = "/usr/bin/corvane /usr/bin/corvane-cli "
for file in /usr/lib/udev/rules.d/70-corvane-ti84ce.rules /usr/share/polkit-1/actions/com.corvane.app.policy \
    /usr/share/icons/hicolor/48x48/apps/com.corvane.app.png /usr/share/man/man1/corvane.1.gz \
    /usr/share/man/man1/corvane-cli.1.gz; do
    check "ships $file" grep -qxF "$file" "$work/contents.txt"
done
check "the packaged rule is packaging/linux/70-corvane-ti84ce.rules" \
    cmp "$work/unpacked/usr/lib/udev/rules.d/70-corvane-ti84ce.rules" packaging/linux/70-corvane-ti84ce.rules
# The rule the USB access setup writes where the package is not installed: the build's, compiled into the
# program; and the one earlier versions of the setup wrote, the packaged rule itself under its name.
setup_rule=$root/build-package/generated/71-corvane-ti84ce-local.rules
earlier_setup_rule=$root/packaging/linux/70-corvane-ti84ce.rules
# The maintainer scripts in a mount namespace of their own, with a copy of /etc and a udevadm that records
# its calls and fails: without udev (no /run/udev: a chroot, a container) they leave it alone, with udev
# they reload its rules and re-trigger the calculator, and either way they succeed. postinst removes the
# setup's rules that are exactly what the setup wrote, and nothing else: not a rule the administrator
# changed, not a link, not another rule.
maintainer_scripts() {
    local bin=$work/fake-bin log=$work/udevadm.log
    mkdir -p "$bin"
    printf '#!/bin/sh\necho "$*" >>%s\nexit 1\n' "$log" >"$bin/udevadm"
    chmod 755 "$bin/udevadm"
    dpkg-deb --control "$deb" "$work/control"
    unshare --mount --propagation private bash -s -- "$bin" "$work/control" "$log" "$setup_rule" \
        "$earlier_setup_rule" <<'NAMESPACE' || return 1
set -euo pipefail
bin=$1 control=$2 log=$3 setup_rule=$4 earlier_setup_rule=$5
mount -t tmpfs none /run
cp -a /etc /run/etc
mount --bind /run/etc /etc
rules=/etc/udev/rules.d
rm -rf $rules
mkdir -p $rules
echo "# the administrator's" >$rules/99-local.rules
cp "$setup_rule" $rules/71-corvane-ti84ce-local.rules
cp "$earlier_setup_rule" $rules/70-corvane-ti84ce.rules
PATH="$bin:$PATH" "$control/postinst" configure
PATH="$bin:$PATH" "$control/postrm" purge
test ! -e "$log"
[ "$(ls -A $rules)" = 99-local.rules ] || { echo "postinst left: $(ls -A $rules)"; exit 1; }
{ cat "$setup_rule"; echo "# changed by the administrator"; } >$rules/71-corvane-ti84ce-local.rules
cp "$earlier_setup_rule" /run/elsewhere.rules
ln -s /run/elsewhere.rules $rules/70-corvane-ti84ce.rules
mkdir /run/udev
PATH="$bin:$PATH" "$control/postinst" configure
PATH="$bin:$PATH" "$control/postrm" remove
kept=$(ls -A $rules | tr '\n' ' ')
[ "$kept" = "70-corvane-ti84ce.rules 71-corvane-ti84ce-local.rules 99-local.rules " ] &&
    [ -L $rules/70-corvane-ti84ce.rules ] || { echo "postinst removed what the setup did not write: $kept"; exit 1; }
NAMESPACE
    local trigger="trigger --action=change --subsystem-match=usb --attr-match=idVendor=0451 --attr-match=idProduct=e008"
    [ "$(printf '%s\n' "control --reload-rules" "$trigger" "control --reload-rules" "$trigger")" = "$(cat "$log")" ]
}
check "postinst and postrm: udev applies the rule, nothing fails without it, only the setup's own rules go" \
    maintainer_scripts
check "Depends read off the programs' libraries" \
    sh -c "dpkg-deb --field '$deb' Depends | grep -q 'libwebkit2gtk-4.1-0 (>='"
check "Recommends: pkexec" test "$(dpkg-deb --field "$deb" Recommends)" = pkexec

echo "=== package: the USB access setup without the package"
export DEBIAN_FRONTEND=noninteractive
purge() { apt-get purge -y -q corvane >"$work/purge.log" 2>&1; }
if dpkg-query -W -f='${Status}' corvane 2>/dev/null | grep -q 'install ok installed'; then
    echo "corvane is installed on this machine already: the test purges it first, and again at the end"
    purge || { cat "$work/purge.log"; exit 1; }
fi
# The setup, run as the program runs it (as root, with a calculator, here on an emulated bus), writes its
# rule into /etc/udev/rules.d, making the folders where this machine has none; the test takes away the
# folders it made at the end. Where udev does not run here, the setup says so after writing the rule.
rules=/etc/udev/rules.d
made_folders=()
for folder in /etc/udev $rules; do [ -e "$folder" ] || made_folders=("$folder" "${made_folders[@]}"); done
cleanup() {
    purge || true
    rm -f $rules/71-corvane-ti84ce-local.rules $rules/70-corvane-ti84ce.rules
    local folder
    for folder in "${made_folders[@]}"; do rmdir "$folder" 2>/dev/null || true; done
}
trap cleanup EXIT
TMPDIR=$work build-package/tools/corvane-usb-emulate -- build-package/src/corvane --corvane-install-winusb \
    >"$work/setup.txt" 2>&1 || true
echo "the setup said: $(cat "$work/setup.txt")"
check "the setup wrote its own rule" cmp $rules/71-corvane-ti84ce-local.rules "$setup_rule"
# An earlier version's setup wrote the packaged rule itself, under the package's name.
install -m 0644 "$earlier_setup_rule" $rules/70-corvane-ti84ce.rules

echo "=== package: install"
apt-get install -y -q "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
for rule in 71-corvane-ti84ce-local.rules 70-corvane-ti84ce.rules; do
    check "the installation removed the setup's $rules/$rule" test ! -e "$rules/$rule"
done
version=$(node -p 'require("./config/app.json").version')
check "corvane --version" test "$(/usr/bin/corvane --version)" = "corvane $version"
check "corvane-cli --version" test "$(/usr/bin/corvane-cli --version)" = "corvane-cli $version"
check "corvane --help names --demo" sh -c '/usr/bin/corvane --help | grep -q -- --demo'
refused() {  # PROGRAM: an unknown option ends it with 2 and the hint to --help
    local err status=0
    err=$("$1" --no-such-option 2>&1 >/dev/null) || status=$?
    [ $status -eq 2 ] && grep -qF "Try '$(basename "$1") --help'" <<<"$err"
}
check "corvane: an unknown option is refused" refused /usr/bin/corvane
check "corvane-cli: an unknown option is refused" refused /usr/bin/corvane-cli
check "desktop entry installed and valid" desktop-file-validate /usr/share/applications/com.corvane.app.desktop
check "the runner against the simulated calculator" tests/cli/corvane_cli_test.sh /usr/bin/corvane-cli
check "the runner's forms (list, get, send, backup, screenshot, delete) against the simulated calculator" \
    tests/cli/corvane_cli_forms_test.sh /usr/bin/corvane-cli
check "the window in demo mode reaches the sign-in" env HOME="$work/home" NO_AT_BRIDGE=1 \
    xvfb-run -a -n 141 -s "-screen 0 1280x800x24" \
    python3 tests/e2e/window_e2e.py --corvane /usr/bin/corvane --sign-in-only --artifacts "$work/window"

echo "=== package: purge"
check "apt-get purge" purge
check "dpkg knows no file of it" sh -c '! dpkg -L corvane >/dev/null 2>&1'
left=()
while read -r path; do
    case "$path" in */) continue ;; esac  # directories, some shared with other packages
    [ -e "$path" ] || [ -L "$path" ] && left+=("$path")
done <"$work/contents.txt"
[ -e /usr/share/doc/corvane ] && left+=(/usr/share/doc/corvane)
check "nothing of it left (${left[*]:-})" test ${#left[@]} -eq 0
in_etc=$(find /etc -iname '*corvane*' | tr '\n' ' ')
check "nothing of Corvane left in /etc ($in_etc)" test -z "$in_etc"
trap - EXIT
cleanup

if [ $failures -eq 0 ]; then
    echo "package: all checks passed"
else
    echo "package: $failures checks failed (logs in $work)"
fi
exit $((failures > 0))
