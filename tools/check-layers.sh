#!/usr/bin/env bash
# Checks that the floors of src/ depend one way: a folder includes only folders below it.
#   main -> demo -> driver, transfer, sim -> usb, auth -> core, net -> common   (sim sits above usb)
# Prints every include that goes up or sideways and exits 1 if there is one.
set -euo pipefail
cd "$(dirname "$0")/../src"

# For each folder, the folders of ours it may include (besides itself).
declare -A allowed=(
    [common]=""
    [core]="common"
    [net]="common"
    [auth]="core net common"
    [usb]="core common"
    [transfer]="usb auth core net common"
    [driver]="usb core net common"
    [sim]="usb core common"
    [demo]="sim driver transfer usb auth core net common"
    [main]="demo driver transfer usb auth core net common"
)
folders=" ${!allowed[*]} "

status=0
for folder in "${!allowed[@]}"; do
    [ -d "$folder" ] || continue
    while IFS=: read -r file line text; do
        target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^/"]+)\/.*/\1/' <<<"$text")
        [ "$target" = "$text" ] && continue               # "name.h" of its own folder
        [[ "$folders" == *" $target "* ]] || continue     # not one of our folders (corvane/app_config.h)
        [ "$target" = "$folder" ] && continue
        if [[ " ${allowed[$folder]} " != *" $target "* ]]; then
            echo "src/$file:$line: $folder may not include $target: $text"
            status=1
        fi
    done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$folder" || true)
done
[ $status -eq 0 ] && echo "layers: every include goes down"
exit $status
