#!/usr/bin/env bash
# The runner's forms for people, against the simulated calculator: list, get, backup, send (the backed-up
# files go back to an empty calculator as the same variables), delete, screenshot, and their failures;
# names a hostile device might give, and links planted where files are written.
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

# One variable the calculator refuses to give: the backup names it, saves the rest and ends with 1.
locked=$(jq -c '. + {"faults": [{"stage": "variable-request", "reply": "error", "code": 18, "skip": 1, "times": 1}]}' <<<"$held")
expect 1 "backup with a refusal" "$cli" --simulate="$locked" backup partial
contains "backup with a refusal" "Str1: The calculator rejected the variable request (DUSB error 0x0012). The variable is locked on the calculator."
contains "backup with a refusal" "Backed up 3 variables to partial"
[ "$(ls partial | sort | tr '\n' ' ')" = "HELLO.8xp L₁.8xl NOTES.8xv " ] || fail "backup with a refusal: $(ls partial)"

# An application is saved as a Flash file (.8ek) and sends back as the same application.
with_app='{"variables": [
  {"name": "HELLO", "type": 5, "data": "0500DE2A48492A"},
  {"name": "CABRI", "type": 36, "archived": true, "data": "810F0000000481454341425249"}]}'
expect 0 "get of an application" "$cli" --simulate="$with_app" get CABRI -o cabri.8ek
[ "$(head -c 8 cabri.8ek)" = '**TIFL**' ] && [ "$(tail -c 13 cabri.8ek | od -An -tx1 | tr -d ' \n')" = 810f0000000481454341425249 ] ||
    fail "get of an application: $(od -An -tx1 cabri.8ek | head -3)"
expect 0 "backup with an application" "$cli" --simulate="$with_app" backup with-app
contains "backup with an application" "Backed up 2 variables to with-app"
[ "$(ls with-app | tr '\n' ' ')" = "CABRI.8ek HELLO.8xp " ] || fail "backup with an application: $(ls with-app)"
expect 0 "send of an application" "$cli" --simulate --received=app.json send with-app/CABRI.8ek
[ "$(jq -c '.variables[] | [.name, .type, .archived, .data]' app.json)" = '["CABRI",36,true,"810F0000000481454341425249"]' ] ||
    fail "send of an application: $(jq -c . app.json)"
printf '**TIFL**damaged' >broken.8ek
expect 1 "send of a damaged application" "$cli" --simulate send broken.8ek
contains "send of a damaged application" "broken.8ek is not a valid calculator file: it is shorter than a Flash file's header."

# What the calculator says of itself.
expect 0 "info" "$cli" --simulate='{"os_version": "5.6.0.0020", "exam_mode": true, "battery_low": true, "python": null}' info
for line in "OS version:    5.6.0.0020" "Exam mode:     on: apps and programs cannot run until it is turned off" \
            "Battery:       replace the batteries soon" "Python:        unknown" "Calculator id: 0A1B2C3D4E"; do
    contains "info" "$line"
done

# The backed-up files, sent to an empty calculator, are the same variables again.
expect 0 "send" "$cli" --simulate --received=received.json send saved/HELLO.8xp saved/L₁.8xl saved/NOTES.8xv saved/Str1.8xs
contains "send" "Sent 4 files"
"$cli" --simulate="$held" --received=held.json list >/dev/null
sorted() { jq -c '.variables | sort_by(.name)' "$1"; }
[ "$(sorted received.json)" = "$(sorted held.json)" ] || fail "send: $(sorted received.json) is not $(sorted held.json)"
[ "$(jq -c .violations received.json)" = "[]" ] || fail "send: violations $(jq -c .violations received.json)"

expect 0 "screenshot" "$cli" --simulate screenshot -o screen.png
file screen.png | grep -q "PNG image data, 320 x 240" || fail "screenshot: $(file screen.png)"

# The report of what the calculator holds names each variable as the configuration reads it, so a report
# seeds a calculator that holds the same again.
[ "$(jq -r '.variables[0].name' held.json)" = "HELLO" ] || fail "report: $(jq -c '.variables[0]' held.json)"
expect 0 "a report seeds a calculator" "$cli" --simulate="$(jq -c '{variables}' held.json)" --received=again.json list
[ "$(sorted again.json)" = "$(sorted held.json)" ] || fail "seeded: $(sorted again.json) is not $(sorted held.json)"

# Names as a hostile device might send them: terminal controls (a title set, a bell, a line break, a C1
# control sequence introducer), path parts, a right-to-left override, bytes that are no text at all, and
# two names that clean to the same file name.
hostile='{"variables": [
  {"name": "\u001b]0;pwned\u0007", "type": 5, "data": "01000A"},
  {"name": "A\nB", "type": 5, "data": "01000B"},
  {"name": "a/b", "type": 5, "data": "01000C"},
  {"name": "a_b", "type": 5, "data": "01000D"},
  {"name": "..", "type": 21, "data": "01000E"},
  {"name": "\u202etxt.exe", "type": 4, "data": "01000F"},
  {"name_hex": "FFFFFFFFFFFFFFFF", "type": 5, "data": "010010"},
  {"name": "\u009b2J", "type": 5, "data": "010011"}]}'
expect 0 "list of hostile names" "$cli" --simulate="$hostile" list
[ "$(wc -l <<<"$out")" -eq 10 ] || fail "list of hostile names: not one line per variable: $(cat -v <<<"$out")"
if LC_ALL=C grep -q $'[\x01-\x09\x0b-\x1f\x7f]\\|\xc2[\x80-\x9f]\\|\xe2\x80\xae\\|\xff' <<<"$out"; then
    fail "list of hostile names: raw controls reach the terminal: $(cat -v <<<"$out")"
fi
for shown in '\x1b]0;pwned\x07' 'A\x0aB' 'a/b' '\u202etxt.exe' '\xff\xff\xff\xff\xff\xff\xff\xff' '\u009b2J'; do
    contains "list of hostile names" "$shown"
done

mkdir -p hostile
printf 'keep' >hostile/a_b.8xp                # a file of the user's, named like one of the variables
printf 'victim' >victim
ln -s "$work/victim" hostile/_.8xv            # a link planted where ".." would be saved
outside() { find "$work" -path "$work/hostile" -prune -o -print | sort; }
before=$(outside)
expect 0 "backup of hostile names" "$cli" --simulate="$hostile" backup hostile
contains "backup of hostile names" "Backed up 8 variables to hostile"
contains "backup of hostile names" 'Saved \x1b]0;pwned\x07 to hostile/_]0;pwned_.8xp'
[ "$(find hostile -type f | wc -l)" -eq 9 ] || fail "backup of hostile names: not one new file per variable: $(ls -A hostile)"
[ "$(cat hostile/a_b.8xp)" = keep ] || fail "backup of hostile names: replaced the user's a_b.8xp"
[ "$(cat victim)" = victim ] && [ -L hostile/_.8xv ] || fail "backup of hostile names: followed or replaced the link"
for f in "a_b (2).8xp" "a_b (3).8xp" "_ (2).8xv"; do
    [ -f "hostile/$f" ] || fail "backup of hostile names: no \"$f\" in: $(ls -A hostile)"
done
[ "$(outside)" = "$before" ] || fail "backup of hostile names: wrote outside its folder: $(diff <(echo "$before") <(outside))"
# Each saved file holds its own variable: the two a_b files from the calculator differ.
cmp -s "hostile/a_b (2).8xp" "hostile/a_b (3).8xp" && fail "backup of hostile names: the colliding names hold the same file"
expect 0 "get of a name as list shows it" "$cli" --simulate="$hostile" get '\xff\xff\xff\xff\xff\xff\xff\xff' -o ff.8xp
[ -s ff.8xp ] || fail "get of a name as list shows it: nothing in ff.8xp"

# A link at the path given with -o is replaced by the file, never followed; names of our own choosing
# are never replaced but numbered.
ln -s "$work/victim" out.8xs
expect 0 "get over a link" "$cli" --simulate="$held" get Str1 -o out.8xs
[ "$(cat victim)" = victim ] && [ ! -L out.8xs ] && [ "$(head -c 8 out.8xs)" = '**TI83F*' ] ||
    fail "get over a link: victim=$(cat victim), out.8xs $(ls -l out.8xs)"
mkdir plain && cd plain
expect 0 "get without -o" "$cli" --simulate="$held" get Str1
expect 0 "get without -o again" "$cli" --simulate="$held" get Str1
contains "get without -o again" "Saved Str1 to Str1 (2).8xs"
ln -s "$work/victim" screenshot.png
expect 0 "screenshot beside a link" "$cli" --simulate screenshot
contains "screenshot beside a link" "Saved the screen to screenshot (2).png"
[ -L screenshot.png ] && [ "$(cat "$work/victim")" = victim ] || fail "screenshot beside a link: followed the link"
cd "$work"

# Several variables of one name: --type chooses.
twins='{"variables": [{"name": "A", "type": 5, "data": "0100AA"}, {"name": "A", "type": 21, "data": "0100BB"}]}'
expect 1 "get of a shared name" "$cli" --simulate="$twins" get A -o twin.8xp
contains "get of a shared name" "Several variables are named A; choose one with --type: 5 (Program), 21 (AppVar)."
expect 0 "get of a shared name with --type" "$cli" --simulate="$twins" get A --type=0x15 -o twin.8xv
[ "$(tail -c 5 twin.8xv | head -c 3 | od -An -tx1 | tr -d ' ')" = 0100bb ] || fail "get --type: $(od -An -tx1 twin.8xv)"

# A class set: every calculator listed by its place; one chosen with --device; a file sent to all at once
# (the second unplugged part-way: it fails alone); a backup into a folder per calculator.
class='{"calculators": [{}, {"disconnect_after_bytes": 3000}, {"variables": [{"name": "Str1", "type": 4, "data": "02004142"}]}]}'
expect 0 "calculators" "$cli" --simulate="$class" calculators
for line in "1-1         0A1B2C3D4E    ready" "1-2         0A1B2C3D4F    ready" "1-3         0A1B2C3D50    ready" "3 calculators"; do
    contains "calculators" "$line"
done
expect 0 "list --device" "$cli" --simulate="$class" list --device 1-3
contains "list --device" "Str1      String                     4  RAM"
expect 1 "an unknown --device" "$cli" --simulate="$class" list --device 1-9
contains "an unknown --device" "No calculator with id 1-9 is connected."
head -c 5000 /dev/zero | tr '\0' 'x' >class.bin
expect 1 "send --all" "$cli" --simulate="$class" --received=class.json send --all class.bin
contains "send --all" "Sent 1 file to 2 of 3 calculators"
contains "send --all" "1-2: Transfer failed: Sending data to the calculator: the calculator was disconnected"
[ "$(jq -c '[.calculators[] | [.device, ([.variables[].name] | join(","))]]' class.json)" = '[["1-1","class.bi"],["1-2",""],["1-3","Str1,class.bi"]]' ] ||
    fail "send --all: $(jq -c '[.calculators[] | [.device, [.variables[].name]]]' class.json)"
expect 0 "backup --all" "$cli" --simulate="$class" backup --all classroom
[ "$(cd classroom && find . -type f | sort | tr '\n' ' ')" = "./0A1B2C3D50/Str1.8xs " ] || fail "backup --all: $(find classroom)"
expect 2 "--device with --all" "$cli" --simulate="$class" list --all --device 1-1

# delete asks on a terminal, takes --yes elsewhere, and refuses to guess.
expect 2 "delete without a terminal" "$cli" --simulate="$held" delete Str1 </dev/null
contains "delete without a terminal" "add --yes to delete without a question"
expect 0 "delete --yes" "$cli" --simulate="$held" --received=deleted.json delete Str1 --yes
contains "delete --yes" "Deleted Str1 (String, 4 bytes, RAM)"
[ "$(jq -r '[.variables[].name] | sort | join(" ")' deleted.json)" = "HELLO L₁ NOTES" ] ||
    fail "delete --yes: the calculator holds $(jq -c '[.variables[].name]' deleted.json)"
expect 1 "delete of nothing" "$cli" --simulate="$held" delete NOPE --yes
contains "delete of nothing" "No variable named NOPE is on the calculator."
if command -v script >/dev/null; then
    expect 1 "delete answered no" script -qec "$cli --simulate='$held' delete Str1" /dev/null <<<"n"
    contains "delete answered no" "Delete Str1 (String, 4 bytes, RAM) from the calculator? [y/N]"
    contains "delete answered no" "Nothing was deleted."
    expect 0 "delete answered yes" script -qec "$cli --simulate='$held' delete Str1" /dev/null <<<"y"
    contains "delete answered yes" "Deleted Str1"
else
    fail "script (util-linux) is needed to try delete's question on a terminal"
fi

expect 1 "no calculator" "$cli" --simulate='{"absent": true}' list
contains "no calculator" "TI-84 Plus CE not found."
expect 2 "an unknown option of a form" "$cli" --simulate list --fast

[ "$failures" -eq 0 ] || exit 1
echo "all forms behaved"
