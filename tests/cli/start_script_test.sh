#!/usr/bin/env bash
# usage: start_script_test.sh SCRIPTS_DIR
# scripts/start.sh as a newcomer sees it, run in a scratch copy of the tree whose setup.sh, build.sh,
# program and xvfb-run are stand-ins: one line per step, the build's progress from ninja's "[n/m]"
# lines, only the program built, the arguments handed on, and a failing step named with its log.
set -u
scripts=$(cd "$1" && pwd)
failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# A tree with start.sh and stand-ins. SETUP_FAILS / BUILD_FAILS make a stand-in print a line and fail.
make_tree() {
    local tree=$scratch/tree
    rm -rf "$tree"
    mkdir -p "$tree/scripts" "$tree/build/src" "$tree/bin"
    cp "$scripts/start.sh" "$tree/scripts/"
    cat >"$tree/scripts/setup.sh" <<'EOF'
#!/usr/bin/env bash
echo "apt-get: installing things"
[ -z "${SETUP_FAILS:-}" ] || { echo "E: Unable to locate package nodejs"; exit 100; }
EOF
    cat >"$tree/scripts/build.sh" <<'EOF'
#!/usr/bin/env bash
echo "build.sh $*" >>"$(dirname "$0")/../calls"
echo "[0/2] Re-checking globbed directories..."
for i in $(seq 1 20); do echo "[$i/20] Building CXX object src/thing$i.cpp.o"; done
echo "warning: something the log keeps" >&2
[ -z "${BUILD_FAILS:-}" ] || { echo "FAILED: src/thing20.cpp.o"; echo "ninja: build stopped"; exit 1; }
EOF
    cat >"$tree/build/src/corvane" <<'EOF'
#!/usr/bin/env bash
echo "corvane $*"
EOF
    cat >"$tree/bin/xvfb-run" <<'EOF'
#!/usr/bin/env bash
echo "xvfb-run $*"
EOF
    chmod +x "$tree/scripts/"*.sh "$tree/build/src/corvane" "$tree/bin/xvfb-run"
    echo "$tree"
}

# check WHAT EXPECTED_STATUS EXPECTED_OUTPUT [ENV...] -- ARGS...: start.sh's whole output (stdout and
# stderr) must be EXPECTED_OUTPUT, where LOG stands for the tree's build/logs.
check() {
    local what=$1 status=$2 expected=$3
    shift 3
    local environment=()
    while [ "$1" != -- ]; do environment+=("$1"); shift; done
    shift
    local tree output got
    tree=$(make_tree)
    output=$(cd / && env -u WAYLAND_DISPLAY PATH="$tree/bin:$PATH" "${environment[@]}" \
        "$tree/scripts/start.sh" "$@" 2>&1)
    got=$?
    expected=${expected//LOG/$tree/build/logs}
    if [ "$got" != "$status" ] || [ "$output" != "$expected" ]; then
        echo "$what: exit $got (expected $status); output:"
        echo "$output"
        echo "--- expected:"
        echo "$expected"
        failures=$((failures + 1))
    fi
    last_tree=$tree
}

progress='    [1/20] 5%
    [2/20] 10%
    [4/20] 20%
    [6/20] 30%
    [8/20] 40%
    [10/20] 50%
    [12/20] 60%
    [14/20] 70%
    [16/20] 80%
    [18/20] 90%
    [20/20] 100%'

check "demo mode" 0 "Installing packages…
Building Corvane (first time: a few minutes)…
$progress
Starting Corvane in demo mode…
corvane --demo" DISPLAY=:5 --
# Only the program is built; everything the steps said is in their logs.
[ "$(cat "$last_tree/calls")" = "build.sh release corvane" ] || {
    echo "demo mode: build.sh was called as: $(cat "$last_tree/calls")"; failures=$((failures + 1)); }
grep -q "^apt-get: installing things$" "$last_tree/build/logs/setup.log" &&
    grep -q "^\[7/20\] Building CXX object src/thing7.cpp.o$" "$last_tree/build/logs/build.log" &&
    grep -q "^warning: something the log keeps$" "$last_tree/build/logs/build.log" || {
    echo "demo mode: the logs miss what the steps printed"; failures=$((failures + 1)); }

check "--real with arguments for the program" 0 "Installing packages…
Building Corvane (first time: a few minutes)…
$progress
Starting Corvane…
corvane --verbose x" DISPLAY=:5 -- --verbose --real x

check "no display: a virtual one" 0 "Installing packages…
Building Corvane (first time: a few minutes)…
$progress
Starting Corvane in demo mode on a virtual display (Xvfb: this machine has no display)…
xvfb-run -a -s -screen 0 1280x800x24 build/src/corvane --demo --demo={\"absent\": true}" \
    DISPLAY= -- '--demo={"absent": true}'

check "the package installation fails" 1 "Installing packages…

Installing packages failed. Its log: LOG/setup.log
The log's last lines:
    apt-get: installing things
    E: Unable to locate package nodejs" DISPLAY=:5 SETUP_FAILS=1 --
[ ! -e "$last_tree/calls" ] || { echo "the package installation fails: it built anyway"; failures=$((failures + 1)); }

check "the build fails" 1 "Installing packages…
Building Corvane (first time: a few minutes)…
$progress

Building Corvane failed. Its log: LOG/build.log
The log's last lines:
$(for i in $(seq 4 20); do echo "    [$i/20] Building CXX object src/thing$i.cpp.o"; done)
    warning: something the log keeps
    FAILED: src/thing20.cpp.o
    ninja: build stopped" DISPLAY=:5 BUILD_FAILS=1 --

[ $failures -eq 0 ] && echo "start.sh: all checks passed"
exit $((failures > 0))
