#!/usr/bin/python3
"""The main window on a virtual X server, photographed: the event header
card of the live JMA warning (its highlighted border), the tsunami card under
it with its rule, the clock and countdown block in the bottom-right corner of the map and
the sidebar in the theme's panel colour. Not pixel-exact: each region is
checked for the colours only that element puts there.

    with-own-display window_screenshot_test.py <window_shot> <dark|light> <work dir> [<lsan supp>] [<dri driver>]
"""

import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
import x_window  # noqa: E402

WIDTH, HEIGHT = 1600, 900
SIDEBAR = 280  # default width at 1600 points
MAP_RIGHT = WIDTH - SIDEBAR
PANEL = {"dark": (10, 10, 10), "light": (243, 244, 246)}


def fail(msg, log=None):
    print("FAIL:", msg, file=sys.stderr)
    if log and Path(log).exists():
        print("--- program output ---", file=sys.stderr)
        print(Path(log).read_text(errors="replace"), file=sys.stderr)
    sys.exit(1)


class Shot:
    def __init__(self, png, work):
        raw = work / "shot.rgb"
        subprocess.run(["convert", str(png), "-depth", "8", f"rgb:{raw}"], check=True)
        size = subprocess.run(["identify", "-format", "%w %h", str(png)], check=True,
                              capture_output=True, text=True).stdout.split()
        self.w, self.h = int(size[0]), int(size[1])
        self.px = raw.read_bytes()

    def at(self, x, y):
        i = (y * self.w + x) * 3
        return self.px[i], self.px[i + 1], self.px[i + 2]

    def count(self, x0, y0, x1, y1, pred):
        return sum(1 for y in range(y0, y1) for x in range(x0, x1) if pred(self.at(x, y)))


def near(c, want, tol=12):
    return all(abs(a - b) <= tol for a, b in zip(c, want))


def check(shot, theme):
    problems = []
    # Header card: the live warning is focused, so its border is cyan.
    cyan = shot.count(8, 8, 20, 110, lambda c: c[0] < 170 and c[1] > 200 and c[2] > 200)
    if cyan < 40:
        problems.append(f"no highlighted header card border ({cyan} cyan pixels)")
    white = shot.count(90, 14, 370, 100, lambda c: min(c) > 200)
    if white < 150:
        problems.append(f"no header card texts ({white} white pixels)")
    # Tsunami card: the warning style's red fill under the header.
    red = shot.count(14, 120, 370, 190, lambda c: c[0] > 200 and c[1] < 80 and c[2] < 80)
    if red < 0.3 * 356 * 70:
        problems.append(f"no red tsunami card under the header ({red} red pixels)")
    # The card's rule between notice and areas: one row of the text colour
    # across the card (a red rule on the red fill would not show).
    rule_rows = [y for y in range(120, 200)
                 if shot.count(20, y, 360, y + 1, lambda c: min(c) > 200) > 300]
    if not rule_rows:
        problems.append("no visible rule across the tsunami card")
    # Clock and countdown: yellow minutes (27 s left) and clock digits that
    # stand out from the map: white on the dark map, dark on the light one.
    hud = (MAP_RIGHT - 284, HEIGHT - 162, MAP_RIGHT - 4, HEIGHT - 4)
    yellow = shot.count(*hud, lambda c: c[0] > 220 and c[1] > 200 and c[2] < 110)
    if yellow < 60:
        problems.append(f"no yellow countdown in the HUD ({yellow} pixels)")
    digit = (lambda c: min(c) > 200) if theme == "dark" else (lambda c: max(c) < 120)
    clock_digits = shot.count(hud[0], HEIGHT - 40, hud[2], HEIGHT - 4, digit)
    if clock_digits < 60:
        problems.append(f"no clock digits in the HUD ({clock_digits} pixels)")
    # The sidebar in the theme's panel colour, below its lists.
    panel = shot.at(WIDTH - 8, HEIGHT - 8)
    if not near(panel, PANEL[theme]):
        problems.append(f"sidebar colour {panel}, want {PANEL[theme]}")
    return problems


def main():
    binary, theme, work = sys.argv[1], sys.argv[2], Path(sys.argv[3])
    lsan = sys.argv[4] if len(sys.argv) > 4 else ""
    dri = sys.argv[5] if len(sys.argv) > 5 else ""
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    log = work / "window_shot.log"
    env = dict(os.environ)
    if not env.get("DISPLAY"):
        fail("no DISPLAY: run under scripts/with-own-display")
    env.pop("WAYLAND_DISPLAY", None)
    env["SDL_AUDIODRIVER"] = "dummy"
    env["HOME"] = str(work)
    env["XDG_CONFIG_HOME"] = str(work / "xdg")
    for var in ("XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"):
        env.pop(var, None)
    if lsan:
        env["LSAN_OPTIONS"] = f"suppressions={lsan}:print_suppressions=0"
    env["ASAN_OPTIONS"] = "verify_asan_link_order=0"
    if dri and Path(dri).exists():
        env["LD_PRELOAD"] = dri
    started = time.monotonic()

    def step(what):
        print(f"{time.monotonic() - started:6.1f} s  {what}", file=sys.stderr, flush=True)

    with open(log, "w") as out:
        app = subprocess.Popen([binary, theme], stdout=out, stderr=subprocess.STDOUT, env=env)
    step(f"started {Path(binary).name} {theme} on {env['DISPLAY']}")
    try:
        try:
            wid = x_window.wait_for_window("^Quorvel window shot", 60, proc=app, env=env)
        except x_window.NoWindow as e:
            fail(str(e), log)
        step(f"window {wid}")
        png = work / f"window_{theme}.png"
        problems = ["not photographed yet"]
        deadline = time.monotonic() + 60
        while problems and time.monotonic() < deadline:
            if app.poll() is not None:
                fail(f"the program ended with status {app.returncode} before the window showed it all: "
                     + "; ".join(problems), log)
            time.sleep(1.0)
            subprocess.run(["import", "-window", wid, str(png)], env=env, check=True, timeout=60)
            shot = Shot(png, work)
            if (shot.w, shot.h) != (WIDTH, HEIGHT):
                problems = [f"window is {shot.w}x{shot.h}"]
                continue
            problems = check(shot, theme)
        if problems:
            fail("; ".join(problems) + f" (screenshot {png})", log)
        step("photographed")
        app.send_signal(signal.SIGTERM)
        try:
            code = app.wait(60)
        except subprocess.TimeoutExpired:
            fail("did not close within 60 s of SIGTERM", log)
        if code != 0:
            fail(f"exit status {code}", log)
        text = log.read_text(errors="replace")
        if "Sanitizer" in text or "runtime error" in text:
            fail("sanitizer report", log)
        step("closed")
        print(f"ok: {theme} window shows header, tsunami card, clocks and sidebar ({png})")
    finally:
        if app.poll() is None:
            app.kill()


if __name__ == "__main__":
    main()
