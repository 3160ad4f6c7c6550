#!/usr/bin/python3
"""Hiding the window during a countdown, end to end: a loopback Wolfx server
sends a JMA warning whose S wave reaches the configured home some 30 s
later. A few seconds into the count the window is unmapped, as a window
manager does when the user minimises it, and mapped again 20 s later. The
program lives on: the spoken seconds come while the window is hidden, the
count ends at 0, the window shows the map again, and SIGTERM ends the program
with status 0.

The sounds are told apart as in countdown_e2e.py: a resource root whose
sound packs are pure tones, one frequency per spoken second.

    minimise_e2e.py <quorvel> <work dir> <lsan suppressions> [<dri driver>]
"""

import math
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "scripts"))
import countdown_e2e as tones  # noqa: E402
import quorvel_e2e as e2e  # noqa: E402
import x_window  # noqa: E402

HIDDEN_S = 20.0


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=30)


def unique_colours(window, out):
    """The number of colours in a picture of the window."""
    subprocess.run(["import", "-window", window, str(out)], check=True, timeout=60)
    found = subprocess.run(["convert", str(out), "-format", "%k", "info:"], check=True, timeout=60,
                           capture_output=True, text=True)
    return int(found.stdout.strip())


def main():
    binary, work = sys.argv[1], Path(sys.argv[2])
    lsan = sys.argv[3] if len(sys.argv) > 3 else None
    dri = sys.argv[4] if len(sys.argv) > 4 and sys.argv[4] else None
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    root = work / "root"
    tones.make_root(root)

    # Home 115 km west of the epicentre (40 km deep): the S wave needs some
    # 32 s, of which the warning's origin, 3 s before sending, has used 3.
    lon, lat = tones.EPICENTRE
    home_lon = lon - 115.0 / (111.19 * math.cos(math.radians(lat)))
    server = e2e.FeedServer()
    app = e2e.Quorvel(binary, work / "run", lsan, dri, {"QUORVEL_ROOT": str(root), "QUORVEL_LOG": "debug"})
    e2e.write_settings(app.xdg, {
        "sources": {"wolfx": {"enabled": True, "jma_eew": True, "cenc_eew": False,
                              "ws_urls": [server.url("/all_eew")]}},
        "local": {"latitude": lat, "longitude": home_lon},
        "audio": {"tts_enabled": False, "master_volume": 1.0, "countdown_volume": 1.0},
        "log": {"level": "debug"},
        "window": {"width": 800.0, "height": 600.0},
    })
    try:
        app.start()
        if not server.connected.wait(60):
            raise AssertionError("quorvel never connected to the Wolfx server\n" + app.console())
        window = x_window.wait_for_window("^Quorvel", 30, proc=app.proc)
        app.wait_past_splash()  # it holds every cue
        fmt = app.wait_for_log(r"audio output ready rate=(\d+) channels=(\d+)", 5)
        rate, channels = int(fmt.group(1)), int(fmt.group(2))
        shown_colours = unique_colours(window, work / "before.png")

        mark = app.audio_file.stat().st_size if app.audio_file.exists() else 0
        sent = time.monotonic()
        assert server.send_all(e2e.wolfx_jma_warning("20261212170000", 1, time.time() - 3)) >= 1
        app.wait_for_log(r"镜头飞往 lon=142\.100 lat=38\.200", 20)
        # Hidden from 6 s after the warning, when the count is under way,
        # over the last ten seconds down to about 3.
        time.sleep(max(0.0, sent + 6.0 - time.monotonic()))
        xdotool("windowunmap", "--sync", window)
        hidden_at = time.monotonic() - sent
        while time.monotonic() - sent < hidden_at + HIDDEN_S:
            assert app.proc.poll() is None, f"quorvel ended while hidden: {app.proc.returncode}\n{app.console()}"
            time.sleep(0.2)
        xdotool("windowmap", "--sync", window)
        shown_at = time.monotonic() - sent
        # The 0 is due some 27 s after the warning.
        tones.wait_past_zero(app, mark, rate, channels, 3.0, max(0.0, sent + 36.0 - time.monotonic()))
        assert app.proc.poll() is None, f"quorvel ended: {app.proc.returncode}\n{app.console()}"
        # A loaded machine may take a while over the first frames of the
        # window shown again: looked at until 36 s after the warning.
        back_colours = unique_colours(window, work / "after.png")
        while back_colours <= 50 and time.monotonic() < sent + 36.0:
            time.sleep(0.5)
            back_colours = unique_colours(window, work / "after.png")
        raw = app.audio_file.read_bytes()[mark:]

        app.assert_clean_end(app.stop())

        found = tones.runs(tones.tone_timeline(raw, rate, channels))
        print("hidden", f"{hidden_at:.2f}..{shown_at:.2f}", "tones:",
              " ".join(f"{label}@{a:.2f}" for a, _, label in found))
        spoken = [(a, label) for a, _, label in found if isinstance(label, int)]
        labels = [label for _, label in spoken]
        tail = [label for label in labels if label <= 10]
        assert tail == list(range(10, -1, -1)), f"spoken seconds {labels}"
        # The output is written at the pace it is played, so its seconds are
        # the run's; a second of slack on either side of the hidden spell.
        while_hidden = [label for a, label in spoken if hidden_at + 1.0 < a < shown_at - 1.0]
        assert len([label for label in while_hidden if label <= 10]) >= 4, \
            f"seconds spoken while hidden: {while_hidden} of {spoken}"
        # The map is back, not a blank or black window.
        assert back_colours > 50 and shown_colours > 50, f"colours before {shown_colours}, after {back_colours}"
        print("ok")
    finally:
        app.kill()
        server.stop()


if __name__ == "__main__":
    main()
