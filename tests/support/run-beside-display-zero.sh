#!/usr/bin/env bash
# Runs a command, with DISPLAY unset, while X servers that it did not start come and go at
# ":0", as a developer's desktop or another run's private server would. The framework connects
# to ":0.0" whenever DISPLAY is unset, so a test that does not stay headless on purpose attaches
# to such a server and dies with it. Each server lives a few seconds and is killed while the
# command runs, and the next one takes its place. This script fails when the command fails, and
# when any client connected to any of the servers, naming the client's process.
#
# The servers live in a network and mount namespace of this script's own (their abstract socket
# and /tmp/.X11-unix are private to it), so the machine's own ":0" is neither seen nor touched.
#     run-beside-display-zero.sh COMMAND [ARGUMENTS...]
set -euo pipefail

if [[ "${QUARVELSTROM_BESIDE_DISPLAY_ZERO:-}" != 1 ]]; then
    namespace=(unshare --net --mount)
    [[ $(id -u) -eq 0 ]] || namespace=(unshare --user --map-root-user --net --mount)

    if ! "${namespace[@]}" true 2> /dev/null; then
        echo "run-beside-display-zero: SKIP: this machine allows no namespace of our own (${namespace[*]}), so no server is put at :0; the command runs as it is" >&2
        exec "$@"
    fi

    QUARVELSTROM_BESIDE_DISPLAY_ZERO=1 exec "${namespace[@]}" "$0" "$@"
fi

lifetime=${QUARVELSTROM_DISPLAY_ZERO_SECONDS:-10} # how long each server lives
socketFolder=/tmp/.X11-unix
here=$(dirname "$0")
work=$(mktemp -d)
madeSocketFolder=false mounted=false relay="" server="" command=""

cleanup() {
    kill $command $server $relay 2> /dev/null || true
    wait 2> /dev/null || true
    if $mounted; then umount "$socketFolder"; fi
    if $madeSocketFolder; then rmdir "$socketFolder"; fi
    rm -rf "$work"
}
trap cleanup EXIT

# X servers make this folder themselves where it is missing, and leave it; this one goes again.
if [[ ! -d "$socketFolder" ]]; then
    mkdir -m 1777 "$socketFolder"
    madeSocketFolder=true
fi

mount -t tmpfs -o mode=1777 quarvelstrom-display-zero "$socketFolder"
mounted=true
ip link set lo up 2> /dev/null || true

# ":0" itself is a relay that lives throughout, so that no other server can take the number
# while the one behind it is replaced; it logs every client that connects.
touch "$work/clients.log"
coproc relayOutput { exec /usr/bin/python3 "$here/display-zero-relay.py" "$work/clients.log" "$work/target" 2>&1; }
relay=$relayOutput_PID
# Each wait lasts as long as it takes on a busy machine, up to a limit only a fault reaches.
patience=120
read -r -t "$patience" ready <&"${relayOutput[0]}" || true
[[ "${ready:-}" == ready ]] || { echo "run-beside-display-zero: the relay at :0 did not start: ${ready:-}" >&2; exit 1; }

startServer() {
    : > "$work/number"
    Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3> "$work/number" 2> "$work/server.log" &
    server=$!

    local deadline=$((SECONDS + patience))
    while ((SECONDS < deadline)); do
        if [[ -s "$work/number" ]]; then
            cp "$work/number" "$work/target"
            return 0
        fi
        kill -0 "$server" 2> /dev/null || break
        sleep 0.05
    done

    echo "run-beside-display-zero: the X server behind :0 did not start:" >&2
    cat "$work/server.log" >&2
    exit 1
}

stopServer() {
    rm -f "$work/target"
    kill "$server" 2> /dev/null || true
    wait "$server" 2> /dev/null || true
    server=""
}

startServer
env -u DISPLAY "$@" &
command=$!
servers=1 killedWhileRunning=0

while kill -0 "$command" 2> /dev/null; do
    for ((tick = 0; tick < lifetime * 20; ++tick)); do
        kill -0 "$command" 2> /dev/null || break
        sleep 0.05
    done

    kill -0 "$command" 2> /dev/null || break
    stopServer
    killedWhileRunning=$((killedWhileRunning + 1))
    startServer
    servers=$((servers + 1))
done

status=0
wait "$command" || status=$?
command=""
stopServer

if [[ -s "$work/clients.log" ]]; then
    echo "FAIL: run-beside-display-zero: $(wc -l < "$work/clients.log") clients reached the X display :0, which they did not start:" >&2
    sort "$work/clients.log" | uniq -c | sort -rn >&2
    exit 1
fi

echo "run-beside-display-zero: $servers X servers at :0, $killedWhileRunning of them killed while the command ran; no client connected to any"
exit $status
