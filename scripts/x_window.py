#!/usr/bin/python3
"""Finds a program's top-level window by its name on the X server of $DISPLAY,
for the window tests.

`xdotool search --sync` is not enough: it walks the window tree, and a window
that another client destroys during the walk (SDL makes and drops a small
window of its own while it loads OpenGL, and so does every other GL program on
the server) ends it at once with a BadWindow error and no result. It also
waits on after the program has died. Here each failed look is repeated, the
wait ends as soon as the program has exited, and the reason of a failure is
kept for the test's message.

    x_window.py --name REGEX [--pid PID] [--timeout SECONDS]
        prints the first matching window id; exit status 1 with the reason on
        stderr when there is none within the time or the program has ended.
"""

import argparse
import os
import subprocess
import sys
import time

POLL_S = 0.1


class NoWindow(Exception):
    pass


def _alive(pid):
    try:
        # A child that has exited but not been reaped is a zombie, not alive.
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


def wait_for_window(name, timeout, proc=None, pid=None, env=None):
    """The id of the first window whose name matches the regex `name`.

    `proc` (a subprocess.Popen) or `pid` is the program that should open it:
    once it has ended the wait stops. Raises NoWindow with the reason."""
    deadline = time.monotonic() + timeout
    last_error = ""
    while True:
        if proc is not None and proc.poll() is not None:
            raise NoWindow(f"the program ended with status {proc.returncode} before its window appeared")
        if pid is not None and not _alive(pid):
            raise NoWindow("the program ended before its window appeared")
        found = subprocess.run(["xdotool", "search", "--name", name], env=env, capture_output=True, text=True,
                               timeout=30)
        ids = found.stdout.split()
        if ids:
            return ids[0]
        # No match gives status 1 and no output; anything on stderr is an X
        # error of this one look, worth a retry and worth telling if it lasts.
        if found.stderr.strip():
            last_error = found.stderr.strip().splitlines()[0]
        if time.monotonic() >= deadline:
            why = f"no window named {name!r} within {timeout:g} s"
            raise NoWindow(why + (f" (last xdotool error: {last_error})" if last_error else ""))
        time.sleep(POLL_S)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--name", required=True)
    ap.add_argument("--pid", type=int)
    ap.add_argument("--timeout", type=float, default=60.0)
    args = ap.parse_args()
    try:
        print(wait_for_window(args.name, args.timeout, pid=args.pid, env=dict(os.environ)))
    except NoWindow as e:
        print(e, file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
