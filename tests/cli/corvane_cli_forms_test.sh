#!/usr/bin/env bash
# The runner's forms for people, against the simulated calculator: list, get, backup, send (the backed-up
# files go back to an empty calculator as the same variables), screenshot, and their failures.
# usage: corvane_cli_forms_test.sh CORVANE_CLI
set -euo pipefail
cli=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
expect() {  # expect STATUS WHAT COMMAND...: runs it, keeps its output in $out
    local status=$1 what=$2
    shift 2
    set +e
    out=$("$@" 2>&1)
    local got=$?
    set -e
    [ "$got" -eq "$status" ] || fail "$what: exit $got, expected $status; output: $out"
}
contains() { grep -qF -- "$2" <<<"$out" || fail "$1: no \"$2\" in: $out"; }

held='{"variables": [
  {"name": "HELLO", "type": 5, "data": "0500DE2A48492A"},
  {"name": "Str1", "type": 4, "data": "02004142"},
  {"name": "L\u2081", "type": 1, "data": "01000000000000000000"},
  {"name": "NOTES", "type": 21, "archived": true, "version": 2, "data": "0300414243"}]}'

expect 0 "list" "$cli" --simulate="$held" list
contains "list" "Str1      String                     4  RAM"
contains "list" "L₁        List                      10  RAM"
contains "list" "4 variables; free: 153579 bytes of RAM, 3145723 bytes of archive"

expect 0 "get" "$cli" --simulate="$held" get Str1 -o string.8xs
contains "get" "Saved Str1 to string.8xs"
[ "$(head -c 8 string.8xs)" = '**TI83F*' ] || fail "get: string.8xs is not a calculator file"
expect 1 "get of nothing" "$cli" --simulate="$held" get NOPE
contains "get of nothing" "No variable named NOPE is on the calculator."
expect 2 "get of two names" "$cli" --simulate="$held" get A B

expect 0 "backup" "$cli" --simulate="$held" backup saved
contains "backup" "Backed up 4 variables to saved"
[ "$(ls saved | sort | tr '\n' ' ')" = "HELLO.8xp L₁.8xl NOTES.8xv Str1.8xs " ] || fail "backup: $(ls saved)"

# An application cannot be saved as a variable file: get refuses it, backup names it and keeps the rest.
with_app='{"variables": [
  {"name": "HELLO", "type": 5, "data": "0500DE2A48492A"},
  {"name": "CABRI", "type": 36, "archived": true, "data": "8000000F"}]}'
expect 1 "get of an application" "$cli" --simulate="$with_app" get CABRI -o cabri.8xp
contains "get of an application" "Applications cannot be saved as calculator variable files; only variables can."
[ ! -e cabri.8xp ] || fail "get of an application: wrote cabri.8xp"
expect 0 "backup with an application" "$cli" --simulate="$with_app" backup with-app
contains "backup with an application" "Left out CABRI: Applications cannot be saved as calculator variable files; only variables can."
contains "backup with an application" "Backed up 1 variable to with-app (left out 1 application)"
[ "$(ls with-app | tr '\n' ' ')" = "HELLO.8xp " ] || fail "backup with an application: $(ls with-app)"

# The backed-up files, sent to an empty calculator, are the same variables again.
expect 0 "send" "$cli" --simulate --received=received.json send saved/HELLO.8xp saved/L₁.8xl saved/NOTES.8xv saved/Str1.8xs
contains "send" "Sent 4 files"
"$cli" --simulate="$held" --received=held.json list >/dev/null
sorted() { jq -c '.variables | sort_by(.name)' "$1"; }
[ "$(sorted received.json)" = "$(sorted held.json)" ] || fail "send: $(sorted received.json) is not $(sorted held.json)"
[ "$(jq -c .violations received.json)" = "[]" ] || fail "send: violations $(jq -c .violations received.json)"

expect 0 "screenshot" "$cli" --simulate screenshot -o screen.png
file screen.png | grep -q "PNG image data, 320 x 240" || fail "screenshot: $(file screen.png)"

expect 1 "no calculator" "$cli" --simulate='{"absent": true}' list
contains "no calculator" "TI-84 Plus CE not found."
expect 2 "an unknown option of a form" "$cli" --simulate list --fast

[ "$failures" -eq 0 ] || exit 1
echo "all forms behaved"
