#!/usr/bin/env bash
# The Windows installer under Wine, in a Wine prefix of its own: it installs silently for the current user,
# the programs run from the installed folder (corvane-cli's version and one round trip with the simulated
# calculator; corvane.exe, which finds no WebView2 Runtime under Wine, ends with its two start-up lines and
# refuses the driver set-up's switch with an argument after it), and the uninstaller leaves nothing behind.
# usage: installer_wine_test.sh INSTALLER VERSION
set -euo pipefail
installer=$(realpath "$1")
version=$2
here=$(cd "$(dirname "$0")" && pwd)
config=$here/../../config/app.json
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all LC_ALL=C.UTF-8
cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

failures=0
passed=0
check() {  # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        echo "FAILED: $what"
        failures=$((failures + 1))
    fi
}
# Runs a Windows program and waits for everything it started (the uninstaller runs on as a copy of itself).
windows() {
    local rc=0
    wine "$@" || rc=$?
    wineserver -w
    return $rc
}

wineboot -i >/dev/null 2>&1 || true
wineserver -w
local_appdata=$(winepath -u "$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')")
start_menu=$(winepath -u "$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')")/Microsoft/Windows/Start\ Menu/Programs
installed=$local_appdata/Programs/Corvane
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.corvane.app'

# --- install ---------------------------------------------------------------------------------------------
windows "$installer" /S
for file in corvane.exe corvane-cli.exe libwdi.dll WebView2Loader.dll LICENSES.txt Uninstall.exe \
    licenses/libwdi-COPYING.txt licenses/WebView2-SDK-LICENSE.txt; do
    check "installed $file" test -f "$installed/$file"
done
check "the Start-menu entry" test -f "$start_menu/Corvane.lnk"
check "the entry among the installed programs" \
    bash -c "wine reg query '$key' /v DisplayVersion 2>/dev/null | tr -d '\r' | grep -q 'REG_SZ *$version\$'"

# --- the command-line program from the installed folder --------------------------------------------------
cli="$installed/corvane-cli.exe"
check "corvane-cli --version" bash -c "wine '$cli' --version | tr -d '\r' | grep -qx 'corvane-cli $version'"
python3 - <<'PYTHON'
data = bytes([0x05, 0x00, 0xDE, 0x2A, 0x48, 0x49, 0x2A])  # Disp "HI"
section = (13).to_bytes(2, "little") + len(data).to_bytes(2, "little") + bytes([0x05]) + b"HELLO".ljust(8, b"\0")
section += bytes([0, 0]) + len(data).to_bytes(2, "little") + data
head = b"**TI83F*\x1a\x0a\x00" + b"made by hand".ljust(42, b"\0")
open("HELLO.8xp", "wb").write(head + len(section).to_bytes(2, "little") + section + (sum(section) & 0xFFFF).to_bytes(2, "little"))
PYTHON
mkdir got
round_trip() {
    wine "$cli" --simulate --received=sent.json send HELLO.8xp >send.txt 2>&1 &&
        jq -c '{variables}' sent.json >held.json &&
        (cd got && wine "$cli" --simulate=@../held.json get HELLO >../get.txt 2>&1) &&
        same_variable HELLO.8xp got/HELLO.8xp
}
# The same variable (type, name, archived flag, contents) in both files; their headers' comments differ.
same_variable() {
    python3 - "$1" "$2" <<'PYTHON'
import sys
def variable(path):
    data = open(path, "rb").read()
    assert data[:8] == b"**TI83F*", path
    entry = data[55:]
    length = int.from_bytes(entry[2:4], "little")
    return entry[4], entry[5:13].rstrip(b"\0"), entry[14], entry[17:17 + length]
sys.exit(0 if variable(sys.argv[1]) == variable(sys.argv[2]) else 1)
PYTHON
}
check "a round trip with the simulated calculator (sent, then got back as the same variable)" round_trip

# --- the window's program: no WebView2 Runtime under Wine ------------------------------------------------
missing=$(node -p 'require(process.argv[1]).windowsWebView2Missing' "$config")
window_rc=0
wine "$installed/corvane.exe" >window.out 2>window.err || window_rc=$?
check "corvane.exe fails to start without the WebView2 Runtime" test "$window_rc" -ne 0
check "corvane.exe says why in two lines" \
    diff <(printf 'error while running Corvane desktop app\n%s\n' "$missing") <(tr -d '\r' <window.err)
installer_rc=0
wine "$installed/corvane.exe" --corvane-install-winusb extra >setup.out 2>&1 || installer_rc=$?
check "the driver set-up refuses an argument after its switch (exit code 3)" test "$installer_rc" -eq 3
check "... and says so" grep -q "takes no arguments" setup.out
wineserver -w

# --- uninstall ---------------------------------------------------------------------------------------------
windows "$installed/Uninstall.exe" /S
check "the installed folder is gone" test ! -e "$installed"
check "the Start-menu entry is gone" test ! -e "$start_menu/Corvane.lnk"
check "the entry among the installed programs is gone" bash -c "! wine reg query '$key' >/dev/null 2>&1"
check "nothing of Corvane's is left in the user's local application data" test ! -e "$local_appdata/Corvane"

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
