#!/usr/bin/env bash
# Runs a command on a private X display with a window manager, as a desktop would have.
# Runs that start at the same moment take turns to start their servers: two servers starting
# together could both claim one display, and then a window manager finds no display it can open.
# Xvfb alone has no window manager, and without one the _NET_WM atoms that window code asks
# for are missing, so an X client can die of a BadAtom error.
set -euo pipefail

work=$(mktemp -d)
server="" windowManager=""
cleanup() {
    kill $windowManager $server 2> /dev/null || true
    wait 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "run-with-display: $1" >&2
    cat "$work"/*.log >&2 2> /dev/null || true
    exit 1
}

# The lock is held until the window manager runs; appending leaves an existing file as it was.
exec 9>> "${TMPDIR:-/tmp}/quarvelstrom-display.lock"
flock 9

# Each wait below lasts as long as it takes on a busy machine, up to a limit only a fault reaches.
patience=120

# The server picks a free display itself and says which.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$work/display" 2> "$work/server.log" 9>&- &
server=$!

deadline=$((SECONDS + patience))
while ((SECONDS < deadline)); do
    [[ -s "$work/display" ]] && break
    kill -0 "$server" 2> /dev/null || fail "the X server did not start"
    sleep 0.05
done

[[ -s "$work/display" ]] || fail "the X server named no display"
# The server's process too, for a program that measures what the server does.
export DISPLAY=":$(head -n 1 "$work/display")" QUARVELSTROM_X_SERVER_PID=$server

openbox > "$work/openbox.log" 2>&1 9>&- &
windowManager=$!

# xprop succeeds even while the property is missing, so look for its value.
deadline=$((SECONDS + patience))
while ((SECONDS < deadline)); do
    xprop -root _NET_SUPPORTED 2> /dev/null | grep -q "(ATOM)" && break
    sleep 0.05
done

xprop -root _NET_SUPPORTED 2> /dev/null | grep -q "(ATOM)" || fail "the window manager did not start"
flock --unlock 9
exec 9>&-

status=0
"$@" || status=$?
exit $status
