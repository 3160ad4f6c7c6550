#!/usr/bin/python3
"""The X server a window test runs on keeps a client that is still setting up
its connection when every other client has gone.

A program built with the sanitizers takes a while between opening its
connection and finishing the set-up; meanwhile the test's own look for the
window (xdotool) connects and leaves. Were that the last finished client, the
server would reset and drop the half-made connection: SDL then falls back to a
driver that shows nothing, and the test waits its minute for a window that
never comes.

    with-own-display own_display_test.py
"""

import os
import socket
import subprocess
import sys
import time

# X11 connection set-up: little-endian, protocol 11.0, no authorisation.
SETUP = b"l\x00\x0b\x00\x00\x00\x00\x00\x00\x00\x00\x00"
ROUNDS = 10


def socket_path():
    display = os.environ.get("DISPLAY", "")
    if not display.startswith(":"):
        sys.exit(f"FAIL: DISPLAY {display!r} is not a local server: run under with-own-display")
    return f"/tmp/.X11-unix/X{display[1:].split('.')[0]}"


def main():
    path = socket_path()
    dropped = 0
    for _ in range(ROUNDS):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as slow:
            slow.connect(path)
            # The server has taken the connection before the quick client comes.
            time.sleep(0.02)
            subprocess.run(["xdotool", "getdisplaygeometry"], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.05)
            try:
                slow.sendall(SETUP)
                slow.settimeout(10)
                answer = slow.recv(1)
            except OSError:
                answer = b""
            if answer != b"\x01":
                dropped += 1
    if dropped:
        print(f"FAIL: {dropped} of {ROUNDS} connections dropped while being set up", file=sys.stderr)
        return 1
    print(f"ok: {ROUNDS} slow connections set up while quick clients came and went")
    return 0


if __name__ == "__main__":
    sys.exit(main())
