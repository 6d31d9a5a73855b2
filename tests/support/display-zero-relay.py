#!/usr/bin/python3
"""Answers at the X display ":0" for as long as it runs, and relays each client to the X server
whose display number the file TARGET holds at that moment, logging the client's process id and
command line to LOG first. Holding both of ":0"'s sockets for the whole run keeps any other server
from taking the number while the one behind is killed and started again.

    display-zero-relay.py LOG TARGET
"""

import os
import socket
import struct
import sys
import threading

logPath, targetPath = sys.argv[1:3]
logLock = threading.Lock()


def describe(connection):
    credentials = connection.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
    pid = struct.unpack("3i", credentials)[0]

    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            command = cmdline.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        command = "(gone)"

    return f"pid {pid}: {command}"


def pump(source, sink):
    try:
        while data := source.recv(65536):
            sink.sendall(data)
    except OSError:
        pass
    finally:
        for end in (source, sink):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def relay(client):
    with logLock, open(logPath, "a") as log:
        print(f"client connected to :0: {describe(client)}", file=log, flush=True)

    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)

    try:
        with open(targetPath) as target:
            server.connect(f"\0/tmp/.X11-unix/X{int(target.read())}")
    except (OSError, ValueError):
        client.close()  # no server behind just now: the client finds none, as at a dead display
        return

    threading.Thread(target=pump, args=(server, client), daemon=True).start()
    pump(client, server)


def serve(listener):
    while True:
        client, _ = listener.accept()
        threading.Thread(target=relay, args=(client,), daemon=True).start()


listeners = []

# The abstract socket, which clients try first, and the file beside it.
for address in ("\0/tmp/.X11-unix/X0", "/tmp/.X11-unix/X0"):
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(address)
    listener.listen(64)
    listeners.append(listener)

print("ready", flush=True)

for listener in listeners[1:]:
    threading.Thread(target=serve, args=(listener,), daemon=True).start()

serve(listeners[0])
