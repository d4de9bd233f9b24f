#!/usr/bin/env bash
# tools/check-layers.sh against small trees of its own: a clean one passes; a pair of files that include
# each other (through a header and the other's source), an include up a floor, one into tools/ from src/
# and one without its folder are each named and fail it.
# usage: check_layers_test.sh CHECK_LAYERS_SH
set -euo pipefail
check=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
put() {  # put FILE LINE...: writes the lines as FILE under the tree
    mkdir -p "$(dirname "$tree/$1")"
    printf '%s\n' "${@:2}" >"$tree/$1"
}
run() {  # run WHAT STATUS TEXT...: the check over $tree ends with STATUS and says each TEXT
    local what=$1 status=$2
    shift 2
    set +e
    out=$("$check" "$tree" 2>&1)
    local got=$?
    set -e
    [ "$got" -eq "$status" ] || fail "$what: exit $got, expected $status; output: $out"
    for text in "$@"; do grep -qF -- "$text" <<<"$out" || fail "$what: no \"$text\" in: $out"; done
}
fresh() {  # a clean tree: usb/a.h below usb/b.h, sim above usb, a tool above all
    tree=$(mktemp -d "$work/tree.XXXX")
    put src/common/text.h '#pragma once'
    put src/usb/a.h '#pragma once' '#include "common/text.h"'
    put src/usb/a.cpp '#include "usb/a.h"'
    put src/usb/b.h '#pragma once' '#include "usb/a.h"'
    put src/usb/b.cpp '#include "usb/b.h"' '#include <vector>'
    put src/usb/b_posix.cpp '#include "usb/b.h"'
    put src/sim/device.h '#pragma once' '#include "usb/b.h"'
    put tools/cli/form.h '#pragma once' '#include "sim/device.h"'
    put tools/cli/main.cpp '#include "cli/form.h"'
}

fresh
run "a clean tree" 0 "every include goes down"

fresh
put src/usb/a.cpp '#include "usb/a.h"' '#include "usb/b.h"'
run "a.h is included by b.h while a.cpp includes b.h" 1 "usb: these include each other: src/usb/a, src/usb/b" \
    'src/usb/a.cpp:2: #include "usb/b.h"' 'src/usb/b.h:2: #include "usb/a.h"'

fresh
put src/usb/a.h '#pragma once' '#include "usb/c.h"'
put src/usb/c.h '#pragma once' '#include "usb/b.h"'
run "a loop of three" 1 "these include each other: src/usb/a, src/usb/b, src/usb/c"

fresh
put src/usb/b_posix.cpp '#include "usb/b.h"' '#include "usb/c.h"'
put src/usb/c.h '#pragma once' '#include "usb/b.h"'
run "a platform file goes with its header" 1 "these include each other: src/usb/b, src/usb/c"

fresh
put src/usb/a.cpp '#include "usb/a.h"' '#include "sim/device.h"'
run "an include up a floor" 1 'src/usb/a.cpp:2: usb may not include sim: #include "sim/device.h"'

fresh
put src/sim/device.h '#pragma once' '#include "cli/form.h"'
run "src reaching into tools" 1 'src/sim/device.h:2: sim may not include tools'

fresh
put tools/cli/main.cpp '#include "form.h"'
run "an include without its folder" 1 'tools/cli/main.cpp:1: name the folder of our own header: #include "form.h"'

[ "$failures" -eq 0 ] || exit 1
echo "the layer check caught every fault"
