#!/usr/bin/env bash
# Runs a command on a private X display with a window manager, as a desktop would have.
# Xvfb alone has none, and without one the _NET_WM atoms that window code asks for are
# missing, so an X client can die of a BadAtom error.
set -euo pipefail
exec xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    openbox > /dev/null 2>&1 &
    windowManager=$!
    for attempt in $(seq 100); do
        xprop -root _NET_SUPPORTED > /dev/null 2>&1 && break
        sleep 0.05
    done
    status=0
    "$@" || status=$?
    kill $windowManager 2> /dev/null || true
    exit $status' run-with-display "$@"
