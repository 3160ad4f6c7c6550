#!/usr/bin/python3
"""The S-wave countdown at home, end to end: a loopback Wolfx server sends a
JMA warning whose S wave reaches the configured home some 15 s later. The
program flies the map to the epicentre (its log line), and its audio
output, written by the SDL disk driver, holds the spoken seconds 10 to 0 in
order with the countdown loop ticking between them and silent after 0.

To tell the sounds apart in the mixed output, the test runs quorvel from a
resource root of its own whose sound packs are pure tones: one frequency per
spoken second, one for the loop's tick, one for every other cue.

    countdown_e2e.py <quorvel> <work dir> <lsan suppressions> [<dri driver>]
"""

import json
import math
import shutil
import struct
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import quorvel_e2e as e2e  # noqa: E402

REAL_ROOT = Path(__file__).resolve().parents[3] / "resources"
EPICENTRE = (142.1, 38.2)  # lon, lat of e2e.wolfx_jma_warning
TICK_HZ = 3000.0
OTHER_HZ = 4400.0
RATE = 12000  # the analysis rate


def second_hz(n):
    """The tone of a spoken second: 0..10 from 600 Hz in 150 Hz steps, the
    tens from 2300 Hz."""
    return 600.0 + 150.0 * n if n <= 10 else 2300.0 + 100.0 * (n // 10)


def tone(path, hz, seconds, before=0.0, after=0.0):
    path.parent.mkdir(parents=True, exist_ok=True)
    cmd = ["sox", "-n", "-r", "22050", "-c", "1", str(path), "synth", f"{seconds}", "sine", f"{hz}", "vol", "0.7"]
    if before or after:
        cmd += ["pad", f"{before}", f"{after}"]
    subprocess.run(cmd, check=True)


def make_root(root):
    """A resource root with the real configuration, data and icons and a sound
    folder of tones under the real catalog's names."""
    root.mkdir(parents=True)
    for name in ("config", "icon", "geodata"):
        if (REAL_ROOT / name).exists():
            (root / name).symlink_to(REAL_ROOT / name)
    media = root / "media"
    media.mkdir()
    for entry in (REAL_ROOT / "media").iterdir():
        if entry.name != "sound":
            (media / entry.name).symlink_to(entry)
    sound = media / "sound"
    sound.mkdir()
    catalog = json.loads((REAL_ROOT / "media" / "sound" / "catalog.json").read_text(encoding="utf-8"))
    (sound / "catalog.json").write_text(json.dumps(catalog, ensure_ascii=False), encoding="utf-8")
    for pack in catalog["packs"].values():
        for event, rel in pack["events"].items():
            out = sound / rel
            if out.exists():
                continue
            if event == "countdown_loop":
                # The tick comes after a spoken second has ended: the loop
                # restarts together with each one.
                tone(out, TICK_HZ, 0.08, before=0.4, after=0.52)
            elif event.endswith("s") and event[:-1].isdigit():
                tone(out, second_hz(int(event[:-1])), 0.3)
            else:
                tone(out, OTHER_HZ, 0.3)


def goertzel_power(samples, hz, rate):
    w = 2.0 * math.cos(2.0 * math.pi * hz / rate)
    s1 = s2 = 0.0
    for x in samples:
        s0 = x + w * s1 - s2
        s2, s1 = s1, s0
    return s1 * s1 + s2 * s2 - w * s1 * s2


def tone_timeline(raw, rate, channels, window_s=0.02):
    """For each window of the output with sound in it: (start second, the
    strongest candidate tone's label). Labels are spoken seconds (ints), "tick"
    and "other". The output holds 32-bit float samples."""
    step = max(1, rate // RATE)
    frame_bytes = 4 * channels
    count = len(raw) // frame_bytes
    left = struct.unpack(f"<{count * channels}f", raw[:count * frame_bytes])[::channels * step]
    eff_rate = rate / step
    window = int(eff_rate * window_s)
    candidates = [(n, second_hz(n)) for n in list(range(11)) + [20, 30, 40, 50, 60]]
    candidates += [("tick", TICK_HZ), ("other", OTHER_HZ)]
    out = []
    for start in range(0, len(left) - window + 1, window):
        chunk = left[start:start + window]
        if max(abs(v) for v in chunk) < 1500 / 32768:
            continue
        powers = sorted(((goertzel_power(chunk, hz, eff_rate), label) for label, hz in candidates), reverse=True)
        out.append((start / eff_rate, powers[0][1]))
    return out


def runs(timeline, min_windows=3):
    """Consecutive windows of one label, at least `min_windows` long, as
    (start second, end second, label)."""
    out = []
    for t, label in timeline:
        if out and out[-1][2] == label and t - out[-1][1] < 0.05:
            out[-1][1] = t
            out[-1][3] += 1
        else:
            out.append([t, t, label, 1])
    return [(a, b, label) for a, b, label, n in out if n >= min_windows]


def wait_past_zero(app, mark, rate, channels, after_s, timeout_s):
    """Waits until the output from byte `mark` on holds the spoken 0 and
    `after_s` seconds more, or `timeout_s` have passed (the checks then say
    what was missing). The output is written at the pace it is played, so its
    seconds after the 0 are the run's; only what came since the last look is
    analysed, with a second before it for a tone cut at its edge."""
    frame_bytes = 4 * channels
    deadline = time.monotonic() + timeout_s
    looked = 0  # bytes from `mark` analysed
    zero_at = None
    while time.monotonic() < deadline:
        raw = app.audio_file.read_bytes()[mark:]
        played_s = len(raw) // frame_bytes / rate
        if zero_at is None:
            start = max(0, looked - rate * frame_bytes) // frame_bytes * frame_bytes
            zeros = [a for a, _, label in runs(tone_timeline(raw[start:], rate, channels)) if label == 0]
            if zeros:
                zero_at = start / frame_bytes / rate + zeros[0]
            looked = len(raw)
        if zero_at is not None and played_s >= zero_at + after_s:
            return
        time.sleep(0.2)


def main():
    binary, work = sys.argv[1], Path(sys.argv[2])
    lsan = sys.argv[3] if len(sys.argv) > 3 else None
    dri = sys.argv[4] if len(sys.argv) > 4 and sys.argv[4] else None
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    root = work / "root"
    make_root(root)

    # Home 55 km west of the epicentre (40 km deep): the S wave needs some
    # 18 s, of which the warning's origin, 3 s before sending, has used 3.
    home_lon = EPICENTRE[0] - 55.0 / (111.19 * math.cos(math.radians(EPICENTRE[1])))
    server = e2e.FeedServer()
    app = e2e.Quorvel(binary, work / "run", lsan, dri, {"QUORVEL_ROOT": str(root), "QUORVEL_LOG": "debug"})
    e2e.write_settings(app.xdg, {
        "sources": {"wolfx": {"enabled": True, "jma_eew": True, "cenc_eew": False,
                              "ws_urls": [server.url("/all_eew")]}},
        "local": {"latitude": EPICENTRE[1], "longitude": home_lon},
        "audio": {"tts_enabled": False, "master_volume": 1.0, "countdown_volume": 1.0},
        "log": {"level": "debug"},
    })
    try:
        app.start()
        if not server.connected.wait(60):
            raise AssertionError("quorvel never connected to the Wolfx server\n" + app.console())
        app.wait_past_splash()  # it holds every cue
        fmt = app.wait_for_log(r"audio output ready rate=(\d+) channels=(\d+)", 5)
        rate, channels = int(fmt.group(1)), int(fmt.group(2))

        mark = app.audio_file.stat().st_size if app.audio_file.exists() else 0
        assert server.send_all(e2e.wolfx_jma_warning("20261212170000", 1, time.time() - 3)) >= 1
        app.wait_for_log(r"镜头飞往 lon=142\.100 lat=38\.200 zoom=11\.0", 20)
        # The 0 comes some 14 s after the warning; a loop left running would
        # tick 0.4 s after it, and every second from there.
        wait_past_zero(app, mark, rate, channels, 3.0, 24.0)
        raw = app.audio_file.read_bytes()[mark:]

        app.assert_clean_end(app.stop())

        found = runs(tone_timeline(raw, rate, channels))
        print("tones:", " ".join(f"{label}@{a:.2f}" for a, _, label in found))
        spoken = [(a, label) for a, _, label in found if isinstance(label, int)]
        labels = [label for _, label in spoken]
        # Whole tens may come first when the count starts above 20.
        tail = [label for label in labels if label <= 10]
        assert tail == list(range(10, -1, -1)), f"spoken seconds {labels}"
        assert all(label in (20, 30, 40, 50, 60) for label in labels[:len(labels) - len(tail)]), labels
        starts = [a for a, label in spoken if label <= 10]
        gaps = sorted(b - a for a, b in zip(starts, starts[1:]))
        # Each second is spoken when a frame finds the count changed, so one
        # late frame (a loaded machine, a sanitizer build) moves one second
        # and shortens the next gap; the count itself follows the clock, so
        # the whole run of ten still takes ten seconds and most gaps are one.
        span = starts[-1] - starts[0]
        assert 8.5 < span < 11.5, f"10 to 0 took {span:.2f} s: {gaps}"
        assert 0.8 < gaps[len(gaps) // 2] < 1.2, f"spoken seconds not a second apart: {gaps}"
        assert all(g > 0.05 for g in gaps), f"two seconds spoken at once: {gaps}"
        zero_at = starts[-1]
        ticks = [a for a, _, label in found if label == "tick"]
        assert any(starts[0] < t < zero_at for t in ticks), "the countdown loop never ticked"
        # A loop left running would tick again 0.4 s after the 0.
        assert not any(t > zero_at + 0.2 for t in ticks), f"the loop still ticks after 0: {ticks}"
        print("ok")
    finally:
        app.kill()
        server.stop()


if __name__ == "__main__":
    main()
