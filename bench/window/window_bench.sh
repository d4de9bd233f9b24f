#!/usr/bin/env bash
# Start-up time and memory of Corvane's window, against a bare WebKitGTK window with an equally small page.
#
# The two programs:
#   product  build/bench/corvane_bench_window (bench/window/product_window.cpp, built by CMake): the program's
#            own start-up path, as src/main/main.cpp runs it (command table, libusb, shell, configuration
#            built on its own thread, the WebKitGTK host with its custom scheme, content policy, bridge script
#            and icon, the page compiled into the executable), with one probe added (below).
#   bare     build/bench/window/bare_window (bench/window/bare_window.c, compiled by this script with
#            pkg-config webkit2gtk-4.1 gtk+-3.0): the cheapest GTK 3 + WebKitGTK 4.1 window serving a page of
#            the same shape from a custom scheme (index.html + one module script + one style sheet), each
#            padded with a comment to the byte size of the program's own file.
#
# What it measures, per run and program:
#   start -> first page script   From this script's timestamp taken in the forked child just before exec
#                                (bash's $EPOCHREALTIME) to the moment the page's entry script starts running.
#                                The entry script's first statement records performance.timeOrigin +
#                                performance.now(); for the product that one statement is put in front of the
#                                compiled-in script by the probe binary (--no-mark serves the page byte for
#                                byte and leaves this row to the bare window only). Once the page has loaded,
#                                bench/window/probe.js is run in it (WebViewHost::run_script_when_loaded, or
#                                webkit_web_view_call_async_javascript_function in the bare window) and its JSON
#                                is printed on standard output. Both clocks are the wall clock; page times have
#                                1 ms resolution.
#   start -> DOM interactive     The same origin, to the navigation timing's domInteractive (parsing done, just
#                                before the module script runs): needs no change to the page at all.
#   RSS, PSS                     After the page has loaded and settled (--settle, 2 s), summed over the whole
#                                process tree (the UI process and its WebKit children: WebKitWebProcess,
#                                WebKitNetworkProcess, any sandbox helper) from /proc/<pid>/smaps_rollup.
# Every run starts Xvfb afresh (xvfb-run -a, 1280x1024x24) with HOME (and the XDG folders under it) in a
# fresh temporary folder; the two programs alternate which goes first. Warm-up runs (--warmup, 1) are not
# counted. It prints each run, then the medians and the ratios product/bare (aims: start time at most 1.2x,
# memory at most 1.1x; only reported, never asserted).
#
# Run, from anywhere, after scripts/build.sh release (needs xvfb-run, python3, a C compiler):
#   bench/window/window_bench.sh [-n RUNS] [--warmup N] [--settle SECONDS] [--build-dir DIR] [--no-build] [--no-mark]
#                                [--keep DIR]
# It builds the probe binary (cmake --build DIR --target corvane_bench_window -j 1, after waiting for any other
# ninja to finish) and the bare window, unless --no-build. --keep DIR keeps every run's raw output (start time,
# probe JSON, standard error, memory) in DIR. Other work on the machine makes the numbers noisy: a run that
# started while a compiler was running is flagged with "busy".

set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

# --- one program, one run (called by this script inside xvfb-run) --------------------------------------------
# __one PREFIX SETTLE PROGRAM ARGS...: starts PROGRAM, waits for its probe line, lets it settle, measures the
# memory of its process tree, ends it. Writes PREFIX.start, PREFIX.json, PREFIX.err and PREFIX.mem.

# The process `$1` and all its descendants, one per line.
process_tree() {
    local -A children=()
    local stat line rest pid
    for stat in /proc/[0-9]*/stat; do
        { read -r line < "$stat"; } 2>/dev/null || continue
        rest=${line##*) }         # after the command name, which may hold spaces and parentheses
        read -r _ ppid _ <<< "$rest"
        pid=${stat#/proc/}
        children[$ppid]+=" ${pid%/stat}"
    done
    local queue=("$1") next
    while ((${#queue[@]})); do
        next=${queue[0]}
        queue=("${queue[@]:1}")
        echo "$next"
        # shellcheck disable=SC2206
        queue+=(${children[$next]:-})
    done
}

# Whether process `$1` exists and is not a zombie.
alive() {
    local line
    { read -r line < "/proc/$1/stat"; } 2>/dev/null || return 1
    line=${line##*) }
    [[ ${line%% *} != Z ]]
}

run_one() {
    local prefix=$1 settle=$2
    shift 2
    (
        printf '%s\n' "$EPOCHREALTIME" > "$prefix.start"
        exec "$@"
    ) > "$prefix.json" 2> "$prefix.err" &
    local pid=$! line polls=0
    # Wait for the probe's line (a complete, newline-ended line); give up after about 120 s or when it died.
    until { read -r line < "$prefix.json"; } 2>/dev/null; do
        if ! alive "$pid" || ((++polls > 2400)); then
            echo "no probe result from $1" >&2
            kill -TERM "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
            return 1
        fi
        sleep 0.05
    done
    sleep "$settle"

    local rss=0 pss=0 names=() tree p key value _unit
    mapfile -t tree < <(process_tree "$pid")
    for p in "${tree[@]}"; do
        [[ -r /proc/$p/smaps_rollup ]] || continue
        local comm
        comm=$(cat "/proc/$p/comm" 2>/dev/null) || continue
        while read -r key value _unit; do
            case $key in
                Rss:) rss=$((rss + value)) ;;
                Pss:) pss=$((pss + value)) ;;
            esac
        done < "/proc/$p/smaps_rollup"
        names+=("$comm")
    done
    printf '%s %s %s %s\n' "$rss" "$pss" "${#names[@]}" "$(IFS=,; echo "${names[*]}")" > "$prefix.mem"

    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    # The WebKit children end on their own once the UI process is gone; any left after ~5 s are ended by id.
    for p in "${tree[@]:1}"; do
        local tries=0
        while alive "$p" && ((tries++ < 50)); do sleep 0.1; done
        if alive "$p"; then kill -KILL "$p" 2>/dev/null || true; fi
    done
}

if [[ ${1:-} == __one ]]; then
    shift
    run_one "$@"
    exit
fi

# --- the benchmark -----------------------------------------------------------------------------------------------
runs=5 warmup=1 settle=2 build_dir=$root/build build=1 mark=1 keep=
usage() { sed -n '2,/^$/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; }
while (($#)); do
    case $1 in
        -n | --runs) runs=$2; shift ;;
        --warmup) warmup=$2; shift ;;
        --settle) settle=$2; shift ;;
        --build-dir) build_dir=$(cd "$2" && pwd); shift ;;
        --no-build) build=0 ;;
        --no-mark) mark=0 ;;
        --keep) keep=$2; shift ;;
        -h | --help) usage; exit 0 ;;
        *) echo "unknown option: $1 (see --help)" >&2; exit 2 ;;
    esac
    shift
done
[[ $runs =~ ^[1-9][0-9]*$ && $warmup =~ ^[0-9]+$ && $settle =~ ^[0-9]+(\.[0-9]+)?$ ]] || {
    echo "RUNS must be at least 1, --warmup a count, --settle a number of seconds" >&2
    exit 2
}
for tool in xvfb-run python3 pkg-config cc; do
    command -v "$tool" > /dev/null || { echo "$tool is missing" >&2; exit 2; }
done

product=$build_dir/bench/corvane_bench_window
bare=$build_dir/bench/window/bare_window
probe=$here/probe.js

if ((build)); then
    [[ -f $build_dir/build.ninja ]] || { echo "$build_dir is not configured: run scripts/build.sh release" >&2; exit 2; }
    if pgrep -x ninja > /dev/null; then
        echo "waiting for another build (ninja) to finish..." >&2
        while pgrep -x ninja > /dev/null; do sleep 5; done
    fi
    cmake --build "$build_dir" --target corvane_bench_window -j 1 > /dev/null
    mkdir -p "$(dirname "$bare")"
    if [[ ! -x $bare || $here/bare_window.c -nt $bare ]]; then
        # shellcheck disable=SC2046
        cc -O2 -Wall -Wextra -o "$bare" "$here/bare_window.c" $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
    fi
fi
[[ -x $product && -x $bare ]] || { echo "missing $product or $bare (run without --no-build)" >&2; exit 2; }

# The bare page's byte sizes: the program's own files (plus the mark in front of its script, when it gets one).
mark_bytes=$(printf '%s\n' 'globalThis.__windowBenchFirstScript=performance.timeOrigin+performance.now();' | wc -c)
read -r html_bytes script_bytes style_bytes < <("$product" --list-assets | awk -v mark="$((mark ? mark_bytes : 0))" '
    $1 == "index.html" { html = $2 }
    $1 ~ /\.m?js$/ && !script { script = $2 + mark }
    $1 ~ /\.css$/ && !style { style = $2 }
    END { print html + 0, script + 0, style + 0 }')

product_command=("$product" "$probe")
((mark)) && product_command+=(--mark-first-script)
bare_command=("$bare" "$probe" "$html_bytes" "$script_bytes" "$style_bytes")

if [[ -n $keep ]]; then
    mkdir -p "$keep"
    results=$(cd "$keep" && pwd)
else
    results=$(mktemp -d "${TMPDIR:-/tmp}/window_bench.XXXXXX")
    trap 'rm -rf "$results"' EXIT
fi

compiler_running() { pgrep -x ninja > /dev/null || pgrep -x cc1plus > /dev/null || pgrep -x cc1 > /dev/null; }
echo "page: index.html $html_bytes B, script $script_bytes B, style sheet $style_bytes B (bare window padded to these)"
echo "$warmup warm-up + $runs runs each, settle ${settle}s, product page $( ((mark)) && echo 'with the first-script mark' || echo 'unchanged')"

total=$((warmup + runs))
for ((run = 1; run <= total; run++)); do
    if ((run % 2)); then order=(product bare); else order=(bare product); fi
    for kind in "${order[@]}"; do
        if [[ $kind == product ]]; then command=("${product_command[@]}"); else command=("${bare_command[@]}"); fi
        home=$(mktemp -d "$results/home.XXXXXX")
        if ((run > warmup)); then tag=$kind.$((run - warmup)); else tag=warmup-$kind.$run; fi
        if compiler_running; then touch "$results/$tag.busy"; fi
        if ! env -u XDG_CACHE_HOME -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u XDG_RUNTIME_DIR \
            HOME="$home" xvfb-run -a -s "-screen 0 1280x1024x24" \
            "$here/window_bench.sh" __one "$results/$tag" "$settle" "${command[@]}"; then
            echo "run $run of $kind failed:" >&2
            cat "$results/$tag.err" >&2 || true
            exit 1
        fi
        rm -rf "$home"
    done
done

python3 - "$results" "$warmup" "$runs" <<'EOF'
import json, os, statistics, sys

results, warmup, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])

def load(kind, run):
    prefix = os.path.join(results, f"{kind}.{run}")
    start_ms = float(open(prefix + ".start").read()) * 1000.0
    probe = json.loads(open(prefix + ".json").readline())
    if "error" in probe:
        sys.exit(f"{kind} run {run}: the probe failed: {probe['error']}")
    rss, pss, count, names = (open(prefix + ".mem").read().split() + [""])[:4]
    origin = probe["timeOrigin"] - start_ms
    def since_start(key):
        return None if probe.get(key) is None else origin + probe[key]
    return {
        "first": since_start("firstScript"),
        "interactive": since_start("domInteractive"),
        "rss": int(rss) / 1024.0,
        "pss": int(pss) / 1024.0,
        "procs": f"{count}: {names}",
        "busy": os.path.exists(prefix + ".busy"),
    }

data = {k: [load(k, r) for r in range(1, runs + 1)] for k in ("product", "bare")}

def fmt(value, unit):
    return "-" if value is None else f"{value:.0f} {unit}"

print()
print("run  program  first script  DOM interactive       RSS       PSS  processes")
for r in range(runs):
    for kind in ("product", "bare"):
        d = data[kind][r]
        print(f"{r + 1:>3}  {kind:<7}  {fmt(d['first'], 'ms'):>12}  {fmt(d['interactive'], 'ms'):>15}"
              f"  {d['rss']:>4.0f} MiB  {d['pss']:>4.0f} MiB  {d['procs']}{'  busy' if d['busy'] else ''}")

def median(kind, key):
    values = [d[key] for d in data[kind] if d[key] is not None]
    return statistics.median(values) if len(values) == len(data[kind]) else None

rows = [
    ("start -> first page script", "first", "ms", 1.2),
    ("start -> DOM interactive", "interactive", "ms", None),
    ("RSS, process tree", "rss", "MiB", 1.1),
    ("PSS, process tree", "pss", "MiB", 1.1),
]
print()
print(f"{f'medians of {runs} runs':<30} {'product':>10}  {'bare':>10}  {'product/bare':>12}  aim")
for label, key, unit, aim in rows:
    p, b = median("product", key), median("bare", key)
    ratio = "-" if p is None or b is None or b == 0 else f"{p / b:.2f}x"
    print(f"{label:<30} {fmt(p, unit):>10}  {fmt(b, unit):>10}  {ratio:>12}  {'' if aim is None else f'<= {aim}x'}")
EOF
