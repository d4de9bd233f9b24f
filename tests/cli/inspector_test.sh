#!/usr/bin/env bash
# usage: inspector_test.sh CORVANE   (run under xvfb-run)
# WebKit serves its remote inspector (which runs any script in the page it inspects) on the port that
# WEBKIT_INSPECTOR_HTTP_SERVER or WEBKIT_INSPECTOR_SERVER names when the program starts. The normal
# window and the demo window refuse that port: nothing listens there once the window is up. A demo
# window that a WebDriver session may drive (--demo --automation) keeps it, which shows that the port
# would answer if the variable were left alone.
set -u
. "$(dirname "$0")/x_window.sh"
corvane=$1
failures=0
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
listening() {  # listening PORT: something accepts connections on 127.0.0.1:PORT
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# check WHAT VARIABLE EXPECT(open|refused) ARGS...: starts the program with VARIABLE naming a free port,
# waits for its window, and looks at the port.
check() {
    local what=$1 variable=$2 expect=$3
    shift 3
    local port pid attempt
    port=$(free_port)
    # What this looks at is the port, once there is a window. A program that stopped before it had one
    # (it could not reach the X server) is started once more, and what it said stays in the log.
    for attempt in 1 2; do
        env HOME="$home" NO_AT_BRIDGE=1 "$variable=127.0.0.1:$port" "$corvane" "$@" >/dev/null 2>"$home/errors" &
        pid=$!
        [ -n "$(wait_for_window "$pid")" ] && break
        local ended=1
        kill -0 "$pid" 2>/dev/null && ended=0
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        if [ $ended = 1 ] && [ $attempt = 1 ]; then
            echo "$what: the program stopped before its window showed, starting it again; it said:"
            sed 's/^/  /' "$home/errors"
            continue
        fi
        echo "$what: no window titled Corvane appeared; the program said:"
        sed 's/^/  /' "$home/errors"
        failures=$((failures + 1))
        return
    done
    # The server starts with the web view: look for a few seconds past the window's appearance.
    local got=refused i
    for i in $(seq 12); do
        listening "$port" && { got=open; break; }
        sleep 0.25
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    if [ "$got" != "$expect" ]; then
        echo "$what: $variable's port is $got, expected $expect"
        failures=$((failures + 1))
    fi
}

wait_for_display
check "normal window" WEBKIT_INSPECTOR_HTTP_SERVER refused
check "normal window" WEBKIT_INSPECTOR_SERVER refused
check "demo window" WEBKIT_INSPECTOR_HTTP_SERVER refused --demo
check "demo window for WebDriver" WEBKIT_INSPECTOR_HTTP_SERVER open --demo --automation
[ $failures -eq 0 ] && echo "inspector: refused outside a demo window for WebDriver"
exit $((failures > 0))
