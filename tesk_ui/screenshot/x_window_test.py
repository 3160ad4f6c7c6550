#!/usr/bin/python3
"""The window tests' wait for a window (scripts/x_window.py), on an X server
where another client keeps making and destroying windows, as a GL program
does while it starts: the wait must find the window all the same, must end
as soon as the program that should open it has ended, and must end at its
time limit otherwise.

    with-own-display x_window_test.py
"""

import ctypes
import ctypes.util
import os
import subprocess
import sys
import time
from pathlib import Path

SCRIPTS = Path(__file__).resolve().parents[2] / "scripts"
sys.path.insert(0, str(SCRIPTS))
import x_window  # noqa: E402

# A client of its own: with `churn` it makes and destroys small windows
# without pause; with a name it opens one window of that name after a delay
# and keeps it until killed.
CLIENT = r"""
import ctypes, ctypes.util, sys, time
x = ctypes.CDLL(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XCreateSimpleWindow.restype = ctypes.c_ulong
x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
x.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XStoreName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_char_p]
x.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
d = x.XOpenDisplay(None)
root = x.XDefaultRootWindow(d)
if sys.argv[1] == "churn":
    while True:
        ws = [x.XCreateSimpleWindow(d, root, 0, 0, 32, 32, 0, 0, 0) for _ in range(20)]
        for w in ws:
            x.XStoreName(d, w, b"churn")
        x.XSync(d, 0)
        for w in ws:
            x.XDestroyWindow(d, w)
        x.XSync(d, 0)
else:
    time.sleep(float(sys.argv[2]))
    w = x.XCreateSimpleWindow(d, root, 0, 0, 64, 64, 0, 0, 0)
    x.XStoreName(d, w, sys.argv[1].encode())
    x.XMapWindow(d, w)
    x.XSync(d, 0)
    time.sleep(600)
"""


CLIENTS = []


def client(*args):
    p = subprocess.Popen([sys.executable, "-c", CLIENT, *map(str, args)])
    CLIENTS.append(p)
    return p


def window_name(wid):
    return subprocess.run(["xdotool", "getwindowname", wid], capture_output=True, text=True,
                          check=True).stdout.strip()


def expect_no_window(what, call, says, within_s):
    t0 = time.monotonic()
    try:
        wid = call()
    except x_window.NoWindow as e:
        took = time.monotonic() - t0
        assert says in str(e), f"{what}: reason {str(e)!r} lacks {says!r}"
        assert took < within_s, f"{what}: gave up after {took:.1f} s, not within {within_s} s"
        return
    raise AssertionError(f"{what}: found window {wid}")


def main():
    if not os.environ.get("DISPLAY"):
        sys.exit("no DISPLAY: run under scripts/with-own-display")
    if ctypes.util.find_library("X11") is None:
        sys.exit("libX11 not found")
    try:
        # Several programs in turn, each found while windows come and go; a
        # single search that meets a vanished window must not end the wait.
        churn = client("churn")
        for i in range(3):
            name = f"Quorvel wait check {i}"
            prog = client(name, 0.5)
            wid = x_window.wait_for_window(f"^{name}$", 30, proc=prog)
            assert window_name(wid) == name, f"window {wid} is {window_name(wid)!r}, want {name!r}"
        churn.kill()
        print("ok: found every window while others were destroyed around it")

        cases = [
            ("program ended (handle)",
             lambda: x_window.wait_for_window("^never$", 60, proc=subprocess.Popen(["sh", "-c", "exit 3"])),
             "ended with status 3", 10),
            ("program ended (pid)",
             lambda: x_window.wait_for_window("^never$", 60, pid=ended_pid()), "ended before its window", 10),
            ("program alive, no window", lambda: x_window.wait_for_window("^never$", 1.5, proc=client("other", 0)),
             "no window named '^never$' within 1.5 s", 10),
        ]
        for what, call, says, within_s in cases:
            expect_no_window(what, call, says, within_s)
        print("ok: the wait ends when the program has ended, and at its limit")

        # The command form the shell tests use: an id on stdout, or status 1
        # and the reason.
        prog = client("Quorvel wait cli", 0.2)
        cli = subprocess.run([sys.executable, str(SCRIPTS / "x_window.py"), "--name", "^Quorvel wait cli$",
                              "--pid", str(prog.pid), "--timeout", "30"], capture_output=True, text=True)
        assert cli.returncode == 0 and window_name(cli.stdout.strip()) == "Quorvel wait cli", cli
        gone = subprocess.Popen(["true"])
        gone.wait()
        cli = subprocess.run([sys.executable, str(SCRIPTS / "x_window.py"), "--name", "^never$", "--pid",
                              str(gone.pid), "--timeout", "30"], capture_output=True, text=True)
        assert cli.returncode == 1 and "ended before its window" in cli.stderr, cli
        print("ok: command form")
    finally:
        for p in CLIENTS:
            p.kill()
            p.wait()


def ended_pid():
    # Reaped, so the pid names no process any more.
    p = subprocess.Popen(["true"])
    p.wait()
    return p.pid


if __name__ == "__main__":
    main()
