#!/usr/bin/env bash
# The Windows program under Wine beside the Linux build of the same tree, against the same simulated
# calculator: calculator files sent (a program, an archived AppVar, a group of three), then list, get,
# backup into a folder whose name is not ASCII, and screenshot; every file and every line the two write
# must be the same bytes. Then the JSON-lines mode under Wine against the API stand-in running natively
# on loopback: login with a token the stand-in minted (its key set fetched over HTTPS, trusted through
# --ca-file), transfer_app, and the app's bytes as the simulated calculator stored them.
# usage: corvane_cli_wine_test.sh CORVANE_CLI_EXE LINUX_CORVANE_CLI LINUX_CORVANE_API_STANDIN
# The environment holds WINEPREFIX (and WINEDEBUG) for wine.
set -euo pipefail
exe=$(realpath "$1")
linux=$(realpath "$2")
standin_tool=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
standin_pid=
cleanup() {
    if [ -n "$standin_pid" ]; then kill "$standin_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
# Wine turns the command line and the environment into UTF-16 by the locale's character set: UTF-8 here.
export LC_ALL=C.UTF-8
windows() { wine "$exe" "$@"; }

# Calculator files put together byte by byte (as tests/unit/calculator_file.h does), independently of
# the program's own writer: entries with 13-byte headers (version, archived flag).
python3 - <<'EOF'
def ti83f(entries):
    section = b""
    for type_, name, data, archived, version in entries:
        section += (13).to_bytes(2, "little") + len(data).to_bytes(2, "little")
        section += bytes([type_]) + name.ljust(8, b"\0") + bytes([version, 0x80 if archived else 0])
        section += len(data).to_bytes(2, "little") + data
    head = b"**TI83F*\x1a\x0a\x00" + b"made by hand".ljust(42, b"\0")
    return head + len(section).to_bytes(2, "little") + section + (sum(section) & 0xFFFF).to_bytes(2, "little")

hello = bytes([0x05, 0x00, 0xDE, 0x2A, 0x48, 0x49, 0x2A])              # Disp "HI"
notes = bytes([0xD0, 0x07]) + bytes((i * 7 + 5) & 0xFF for i in range(2000))
open("HELLO.8xp", "wb").write(ti83f([(0x05, b"HELLO", hello, False, 0)]))
open("NOTES.8xv", "wb").write(ti83f([(0x15, b"NOTES", notes, True, 1)]))
open("GROUP.8xg", "wb").write(ti83f([
    (0x06, b"LOCKED", bytes([0x03, 0x00, 0xDE, 0x2A, 0x41]), False, 0),  # a protected program
    (0x01, b"\x5d\x00", bytes([0x01, 0x00]) + bytes(9), False, 0),       # L1, one element
    (0x04, b"\xaa\x00", bytes([0x02, 0x00, 0x41, 0x42]), True, 0),       # Str1, archived
]))
EOF

# The same steps by each build, each in a folder of its own. The calculator's contents are the report of
# what the sent files left on it (--received), seeded into the next calculator.
folder='Sicherung-Übung-日本'
run_side() {  # run_side NAME COMMAND...
    local side=$1
    shift
    mkdir "$side"
    cp HELLO.8xp NOTES.8xv GROUP.8xg "$side/"
    (
        cd "$side"
        "$@" --simulate --received=sent.json send HELLO.8xp NOTES.8xv GROUP.8xg >send.txt 2>&1 || echo "send: exit $?" >>send.txt
        jq -c '{variables}' sent.json >held.json 2>/dev/null || echo '{}' >held.json
        "$@" --simulate=@held.json list >list.txt 2>&1 || echo "list: exit $?" >>list.txt
        mkdir got
        cd got
        "$@" --simulate=@../held.json get HELLO >>../get.txt 2>&1 || echo "get: exit $?" >>../get.txt
        "$@" --simulate=@../held.json get NOTES -o "notes-$folder.8xv" >>../get.txt 2>&1 || echo "get -o: exit $?" >>../get.txt
        cd ..
        "$@" --simulate=@held.json backup "$folder" >backup.txt 2>&1 || echo "backup: exit $?" >>backup.txt
        "$@" --simulate screenshot -o screen.png >screenshot.txt 2>&1 || echo "screenshot: exit $?" >>screenshot.txt
    )
}
run_side linux "$linux"
run_side windows windows

# Linux's own results first: what the comparison leans on must be right.
for f in send list get backup screenshot; do
    grep -q "exit" "linux/$f.txt" && fail "the Linux build's $f: $(cat "linux/$f.txt")"
done
[ "$(jq -c '[.variables[] | [.name, .type, .archived]] | sort' linux/sent.json)" = \
  '[["HELLO",5,false],["LOCKED",6,false],["L₁",1,false],["NOTES",21,true],["Str1",4,true]]' ] ||
    fail "the Linux build sent: $(jq -c . linux/sent.json)"
[ "$(cd "linux/$folder" && ls | sort | tr '\n' ' ')" = "HELLO.8xp LOCKED.8xp L₁.8xl NOTES.8xv Str1.8xs " ] ||
    fail "the Linux build's backup: $(ls "linux/$folder")"
file linux/screen.png | grep -q "PNG image data, 320 x 240" || fail "the Linux build's screenshot: $(file linux/screen.png)"

# Then every byte of the Windows program's: what the calculator was left holding, what it printed (with
# Windows' own separator in the paths it shows), and the files it wrote (names and contents).
grep -q 'Sicherung-Übung-日本\\HELLO.8xp$' windows/backup.txt || fail "the backup's paths as shown: $(cat windows/backup.txt)"
sed -i 's|\\|/|g' windows/backup.txt
for f in sent.json send.txt list.txt get.txt backup.txt screenshot.txt screen.png; do
    cmp -s "linux/$f" "windows/$f" || fail "$f differs: $(diff <(od -c "linux/$f") <(od -c "windows/$f") | head -n 20)"
done
diff -r linux/got windows/got >/dev/null || fail "get wrote other files: $(diff -r linux/got windows/got | head -n 20)"
diff -r "linux/$folder" "windows/$folder" >/dev/null ||
    fail "backup wrote other files: $(ls -R "windows/$folder"; diff -r "linux/$folder" "windows/$folder" | head -n 20)"
[ "$(jq -r '.violations | length' windows/sent.json)" = 0 ] || fail "the calculator saw violations: $(jq -c .violations windows/sent.json)"

# The JSON-lines mode under Wine, signed in at the stand-in on loopback: an app of two files (the
# program and the archived AppVar above) installed from it.
mkdir -p apps/cas-hello
cp HELLO.8xp apps/cas-hello/HELLO.8xp
cp NOTES.8xv apps/cas-hello/NOTES.8xv
printf 'HELLO.8xp\nNOTES.8xv\n' >apps/cas-hello/order.txt
coproc STANDIN { "$standin_tool" --apps apps --ca-out authority.pem; }
standin_pid=$STANDIN_PID
read -r -t 60 line <&"${STANDIN[0]}" || { fail "the API stand-in did not start"; exit 1; }
token=$(jq -r .token <<<"$line")
requests=$(jq -nc --arg token "$token" '{"id": 1, "cmd": "login", "args": {"token": $token}},
                                        {"id": 2, "cmd": "transfer_app", "args": {"appId": "cas-hello"}}')
set +e
out=$(CORVANE_API_URL=$(jq -r .base_url <<<"$line") CLERK_PUBLISHABLE_KEY=$(jq -r .publishable_key <<<"$line") \
    windows --simulate --ca-file=authority.pem --received=installed.json <<<"$requests" 2>&1)
status=$?
set -e
exec {STANDIN[1]}>&-  # end of its input: the stand-in stops
[ "$status" -eq 0 ] || fail "the JSON-lines mode ended with $status: $out"
has() { jq -s -e "any(.[]; $1)" <<<"$out" >/dev/null 2>&1; }  # has FILTER: a line of the output answers it
has '.id == 1 and .ok.authenticated == true and .ok.user.id == "user_standin"' || fail "login: $out"
has '. == {"id": 2, "cmd": "transfer_app", "ok": null}' || fail "transfer_app: $out"
has '.event == "transfer-progress" and .payload.stage == "complete" and .payload.progress == 1' ||
    fail "no complete event: $out"
installed=$(jq -c '[.variables[] | [.name, .type, .archived, .data]] | sort' installed.json 2>/dev/null || true)
expected=$(python3 -c '
import json
hello = bytes([0x05, 0x00, 0xDE, 0x2A, 0x48, 0x49, 0x2A])
notes = bytes([0xD0, 0x07]) + bytes((i * 7 + 5) & 0xFF for i in range(2000))
print(json.dumps([["HELLO", 5, False, hello.hex().upper()], ["NOTES", 21, True, notes.hex().upper()]], separators=(",", ":")))')
[ "$installed" = "$expected" ] || fail "the calculator holds $(jq -c '[.variables[] | [.name, .type, .archived, .size]]' installed.json 2>&1)"

[ "$failures" -eq 0 ] || exit 1
echo "the Windows program under Wine wrote what the Linux build wrote, and installed the app"
