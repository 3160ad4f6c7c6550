#!/usr/bin/python3
"""How late a warning is heard while the window is idle, and what the window
costs idle and with a live warning.

The feeds never wake the window: an event waits in the channel until the next
frame, which an idle window draws once per idle interval. This script runs
quorvel (the release build) against a loopback Wolfx server with the SDL disk
audio driver, which writes the mixed output at the pace it is played, and
measures:
  - processor time of the idle window over 10 s after the splash;
  - for 20 warnings sent at random moments while the window is idle, the time
    from the frame leaving the server to the first sound of its cue in the
    output (median and maximum; the warnings are old enough that their S waves
    no longer spread, so none of them speeds up the frames);
  - processor time over 10 s with a live warning, whose spreading S wave paces
    the frames at the wave interval.

    xvfb-run -a -s "-screen 0 1920x1080x24" bench/cue_latency.py [quorvel binary]
"""

import os
import random
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tesk_app" / "tests" / "e2e"))
import quorvel_e2e as e2e  # noqa: E402

WARNINGS = 20
CPU_WINDOW_S = 10.0


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_percent(pid, seconds):
    c0, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return 100.0 * (cpu_seconds(pid) - c0) / (time.monotonic() - t0)


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else str(ROOT / "build" / "release" / "tesk_app" / "quorvel")
    if not os.environ.get("DISPLAY"):
        sys.exit("no DISPLAY: run under xvfb-run")
    work = Path(tempfile.mkdtemp(prefix="cue-latency-"))
    server = e2e.FeedServer()
    app = e2e.Quorvel(binary, work)
    e2e.write_settings(app.xdg, {
        "sources": {"wolfx": {"enabled": True, "jma_eew": True, "cenc_eew": False,
                              "ws_urls": [server.url("/all_eew")]}},
        "audio": {"tts_enabled": False, "master_volume": 1.0},
    })
    try:
        app.start()
        if not server.connected.wait(60):
            raise AssertionError("quorvel never connected\n" + app.console())
        app.wait_for_log(r"embedded CJK fallback font", 60)
        fmt = app.wait_for_log(r"audio output ready rate=(\d+) channels=(\d+)", 5)
        rate, channels = int(fmt.group(1)), int(fmt.group(2))
        bytes_per_s = rate * channels * 4  # 32-bit float samples
        time.sleep(7.0)  # past the splash

        idle = cpu_percent(app.proc.pid, CPU_WINDOW_S)

        latencies = []
        for i in range(WARNINGS):
            time.sleep(random.uniform(0.0, 1.0))  # any phase of the idle frames
            mark = app.audio_file.stat().st_size
            # Two minutes old, magnitude 2: fresh enough to sound, its S wave
            # long past its reach.
            msg = e2e.wolfx_jma_warning(f"2026121218{i:04d}", 1, time.time() - 120, magnitude=2.0,
                                        max_intensity="1", warn=False)
            assert server.send_all(msg) >= 1
            time.sleep(2.6)
            raw = app.audio_file.read_bytes()[mark:mark + 2 * bytes_per_s]
            first, _, _ = e2e.loud_seconds(raw, -30.0, rate, channels)
            if first is None:
                raise AssertionError(f"warning {i}: no cue heard")
            latencies.append(first * 1000.0)

        live_origin = time.time() - 3
        assert server.send_all(e2e.wolfx_jma_warning("20261212189999", 1, live_origin)) >= 1
        time.sleep(1.0)
        live = cpu_percent(app.proc.pid, CPU_WINDOW_S)

        code = app.stop()
        assert code == 0, f"exit status {code}"
        print(f"idle CPU after the splash over {CPU_WINDOW_S:.0f} s: {idle:.2f} % of one core (target < 2 %)")
        print(f"cue latency over {WARNINGS} warnings, window idle (ms): "
              + " ".join(f"{v:.0f}" for v in latencies))
        print(f"cue latency median {statistics.median(latencies):.0f} ms, max {max(latencies):.0f} ms")
        print(f"CPU with a live warning (wave interval) over {CPU_WINDOW_S:.0f} s: {live:.2f} % of one core")
        print(f"load average at the end: {' '.join(Path('/proc/loadavg').read_text().split()[:3])} "
              f"on {os.cpu_count()} processors")
    finally:
        app.kill()
        server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
