#!/usr/bin/env bash
# Runs a command on a private X display with a window manager, as a desktop would have.
# Xvfb alone has none, and without one the _NET_WM atoms that window code asks for are
# missing, so an X client can die of a BadAtom error.
set -euo pipefail
exec xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    openbox > /dev/null 2>&1 &
    windowManager=$!
    # xprop succeeds even while the property is missing, so look for its value.
    for attempt in $(seq 400); do
        xprop -root _NET_SUPPORTED 2> /dev/null | grep -q "(ATOM)" && break
        sleep 0.05
    done
    if ! xprop -root _NET_SUPPORTED 2> /dev/null | grep -q "(ATOM)"; then
        echo "run-with-display: the window manager did not start" >&2
        exit 1
    fi
    status=0
    "$@" || status=$?
    kill $windowManager 2> /dev/null || true
    exit $status' run-with-display "$@"
