#!/usr/bin/env bash
# usage: private_polkit.sh PROGRAM [ARGS...]
# Runs PROGRAM with a D-Bus system bus and a polkit daemon of its own, in a mount namespace of its own
# whose /run is a fresh tmpfs: pkexec finds them where it always looks (/run/dbus/system_bus_socket),
# and the machine's bus, its polkit and its /run are neither used nor changed. /etc is a copy of the
# machine's, so that what PROGRAM writes there (the USB access setup's rule) stays in the namespace;
# CORVANE_PRIVATE_ETC tells PROGRAM so (it names the copy). Needs root (as the tests
# run), for the namespace and the system bus; polkit authorises root without a prompt. Exits with
# PROGRAM's status, or 1 when the bus or polkit cannot be started here (with the reason).
set -u
if [ "${CORVANE_PRIVATE_POLKIT:-}" != inside ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "private_polkit.sh: needs root (a mount namespace and a system bus of its own)"
        exit 1
    fi
    exec env CORVANE_PRIVATE_POLKIT=inside unshare --mount --propagation private "$0" "$@"
fi
unset CORVANE_PRIVATE_POLKIT

polkitd=
for candidate in /usr/lib/polkit-1/polkitd /usr/libexec/polkitd /usr/lib/policykit-1/polkitd; do
    [ -x "$candidate" ] && polkitd=$candidate && break
done
[ -n "$polkitd" ] || { echo "private_polkit.sh: polkitd is not installed"; exit 1; }

mount -t tmpfs -o mode=0755 corvane-run /run || { echo "private_polkit.sh: cannot mount a tmpfs on /run"; exit 1; }
etc=/run/corvane-etc
cp -a /etc "$etc" && mount --bind "$etc" /etc ||
    { echo "private_polkit.sh: cannot put a copy of /etc in place"; exit 1; }
export CORVANE_PRIVATE_ETC=$etc
mkdir -p /run/dbus
bus_pid=
polkit_pid=
log=$(mktemp)
cleanup() {
    [ -n "$polkit_pid" ] && kill "$polkit_pid" 2>/dev/null
    [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
    rm -f "$log"
}
trap cleanup EXIT

bus_pid=$(dbus-daemon --system --fork --print-pid 2>"$log") || {
    echo "private_polkit.sh: the system bus did not start:"; cat "$log"; exit 1
}
"$polkitd" --no-debug >"$log" 2>&1 &
polkit_pid=$!
for _ in $(seq 100); do
    if dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.PolicyKit1 2>/dev/null | grep -q 'boolean true'; then
        "$@"
        exit $?
    fi
    kill -0 "$polkit_pid" 2>/dev/null || break
    sleep 0.1
done
echo "private_polkit.sh: polkitd did not take its name on the private bus:"
cat "$log"
exit 1
