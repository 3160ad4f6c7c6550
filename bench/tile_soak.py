#!/usr/bin/python3
"""A long life on a tile service: resident memory over time and the tiles
fetched, with everything on the loopback interface.

quorvel (the release build) runs in a 1600 x 900 window with the tile
basemap from a loopback tile server (answering at once, or after
`--tile-delay-ms` as a service across the network would), against:
  - two Wolfx servers that take turns sending a new early warning about every
    12 s (about 5 a minute) at changing places around Japan, each followed by
    two updates, so the map flies to it and zooms out with its S wave;
  - the own feed (/all) sending a tsunami warning that comes and goes;
  - the typhoon list (one typhoon) and a station relay (/kmoni, a frame a
    second) from the same loopback servers;
  - the map panned or zoomed every 8 s with xdotool (drag or wheel, from a
    fixed random seed, so two runs see the same script).
Every `--sample` seconds the program's resident memory (VmRSS) is written as a
line "minute rss_mib fetches distinct"; at the end a summary line with the
first, the minute-10 and the last sample, the peak, and the tile fetches
against distinct tiles. The run stops by itself after `--minutes`.

    bench/tile_soak.py [--minutes 30] [--sample 30] [--out FILE] [quorvel binary]

It starts its own X server when $DISPLAY is not set (the e2e helpers' way).
"""

import argparse
import http.server
import json
import os
import random
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import struct
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tesk_app" / "tests" / "e2e"))
import quorvel_e2e as e2e  # noqa: E402

WIDTH, HEIGHT = 1600, 900
PLACES = [(38.2, 142.1, "宮城県沖"), (35.7, 140.1, "千葉県北西部"), (33.1, 131.0, "熊本県熊本地方"),
          (42.6, 143.0, "十勝地方南部"), (37.5, 137.2, "石川県能登地方"), (34.3, 136.8, "三重県南東沖"),
          (24.5, 122.0, "与那国島近海"), (40.8, 142.5, "岩手県沖")]


def png_tile(seed):
    """A 256 x 256 RGB PNG with a little texture, different per seed."""
    rows = []
    for y in range(256):
        row = bytearray([0])
        for x in range(256):
            v = (x * 7 + y * 13 + seed * 31) & 0xFF
            row += bytes((v, (v + seed) & 0xFF, 128))
        rows.append(bytes(row))
    raw = zlib.compress(b"".join(rows), 6)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 256, 256, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", raw) + chunk(b"IEND", b""))


class TileServer:
    """Tiles under /t/{z}/{x}/{y} and the typhoon list at /typhoon."""

    def __init__(self, delay_s=0.0):
        self.delay_s = delay_s
        self.tiles = [png_tile(s) for s in range(8)]
        self.lock = threading.Lock()
        self.fetches = 0
        self.distinct = set()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                if self.path.startswith("/typhoon"):
                    body = json.dumps([{"id": "2415", "name": "SOAK", "centerlng": 131.5, "centerlat": 24.0,
                                        "isactive": 1}]).encode()
                    kind = "application/json"
                else:
                    with server.lock:
                        server.fetches += 1
                        server.distinct.add(self.path)
                    body = server.tiles[zlib.crc32(self.path.encode()) % len(server.tiles)]
                    kind = "image/png"
                    if server.delay_s > 0:
                        time.sleep(server.delay_s)
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True

        self.httpd = Server(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def counts(self):
        with self.lock:
            return self.fetches, len(self.distinct)

    def stop(self):
        self.httpd.shutdown()


def warning(event_id, serial, origin_s, place):
    lat, lon, name = place
    text = json.loads(e2e.wolfx_jma_warning(event_id, serial, origin_s, magnitude=5.5 + serial * 0.3))
    text.update({"Latitude": lat, "Longitude": lon, "Hypocenter": name})
    return json.dumps(text, ensure_ascii=False)


def tsunami(on):
    if on:
        data = {"title": "津波警報", "level": "津波警報",
                "area": [{"name": "宮城県", "kind": "津波警報"}, {"name": "岩手県", "kind": "津波注意報"}]}
    else:
        data = {"title": "津波警報解除", "cleared": True, "area": [{"name": "宮城県", "kindCode": "00"}]}
    return json.dumps({"type": "jma_tsunami", "Data": data}, ensure_ascii=False)


def stations_frame(t):
    codes = [("IBRH10", 36.6, 140.6), ("MYGH04", 38.7, 141.5), ("TKYH12", 35.7, 139.7), ("OSKH01", 34.7, 135.5)]
    return json.dumps({"type": "kmoni", "stations": [{"code": c, "name": c, "lat": la, "lon": lo} for c, la, lo in codes],
                       "int": [round(1.0 + ((t + i) % 5) * 0.4, 1) for i in range(len(codes))]})


def rss_mib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024.0
    return float("nan")


def window_of(pid):
    out = subprocess.run([sys.executable, str(ROOT / "scripts" / "x_window.py"), "--name", "Quorvel",
                          "--pid", str(pid), "--timeout", "60"], capture_output=True, text=True)
    return out.stdout.strip() or None


def move_map(window, rng):
    """One pan (a drag) or zoom (a few wheel notches) over the map."""
    cx, cy = WIDTH * 0.55 + rng.uniform(-200, 200), HEIGHT * 0.5 + rng.uniform(-150, 150)
    base = ["xdotool"]
    if rng.random() < 0.5:
        dx, dy = rng.uniform(-400, 400), rng.uniform(-250, 250)
        cmds = [["mousemove", "--window", window, str(int(cx)), str(int(cy))], ["mousedown", "1"]]
        for step in range(1, 9):
            cmds.append(["mousemove", "--window", window, str(int(cx + dx * step / 8)), str(int(cy + dy * step / 8))])
        cmds.append(["mouseup", "1"])
    else:
        button = "4" if rng.random() < 0.5 else "5"
        cmds = [["mousemove", "--window", window, str(int(cx)), str(int(cy))]]
        cmds += [["click", button]] * rng.randint(2, 5)
    for c in cmds:
        subprocess.run(base + c, capture_output=True, timeout=10)
        time.sleep(0.03)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutes", type=float, default=30.0)
    ap.add_argument("--sample", type=float, default=30.0)
    ap.add_argument("--out", default=None)
    ap.add_argument("--keep", action="store_true", help="keep the work folder (settings, log)")
    ap.add_argument("--tile-delay-ms", type=float, default=0.0,
                    help="the tile server answers this much later (a real service is not on loopback)")
    ap.add_argument("--shot", default=None, help="screenshots of the screen here from minute 1, 5 s apart")
    ap.add_argument("binary", nargs="?", default=str(ROOT / "build" / "release" / "tesk_app" / "quorvel"))
    args = ap.parse_args()
    out = open(args.out, "w") if args.out else sys.stdout

    def say(line):
        print(line, file=out, flush=True)

    work = Path(tempfile.mkdtemp(prefix="tile-soak-"))
    display = e2e.Display(work)
    tiles = TileServer(args.tile_delay_ms / 1000.0)
    wolfx = [e2e.FeedServer(), e2e.FeedServer()]
    own = e2e.FeedServer()
    relay = e2e.FeedServer()
    app = e2e.Quorvel(args.binary, work, extra_env={"TESK_ACCESS_TOKEN": "qvat_soakloopback0000000000"})
    e2e.write_settings(app.xdg, {
        "window": {"width": WIDTH, "height": HEIGHT, "x": 0, "y": 0},
        "map": {"basemap": "tiles", "tile_base": f"http://127.0.0.1:{tiles.port}", "tile_source": "t"},
        "ui": {"auto_zoom_waves": True, "show_typhoons": True},
        "sources": {
            "wolfx": {"enabled": True, "jma_eew": True, "cenc_eew": False,
                      "ws_urls": [w.url("/all_eew") for w in wolfx]},
            "tesk": {"enabled": True, "ws_url": own.url("/all")},
            "stations": {"jma_enabled": True, "jma_source": "tesk", "jma_tesk_ws": relay.url("/kmoni")},
            "typhoon": {"enabled": True, "url": f"http://127.0.0.1:{tiles.port}/typhoon"},
        },
        "audio": {"tts_enabled": False, "mute": True},
    })
    rng = random.Random(62)
    samples = []
    try:
        app.start()
        app.wait_past_splash()
        window = window_of(app.proc.pid)
        start = time.monotonic()
        end = start + args.minutes * 60.0
        next_sample = start
        next_move = start + 8.0
        next_warning = start + 2.0
        next_station = start
        next_tsunami = start + 20.0
        tsunami_on = False
        shots = [start + 60.0 + 5.0 * i for i in range(4)] if args.shot else []
        serial_due = []  # (time, event_id, serial, origin, place, server)
        event = 0
        say("# minute rss_mib fetches distinct")
        while time.monotonic() < end:
            if app.proc.poll() is not None:
                raise SystemExit(f"quorvel ended early with {app.proc.returncode}\n{app.console()[-4000:]}")
            now = time.monotonic()
            if now >= next_sample:
                fetches, distinct = tiles.counts()
                m = (now - start) / 60.0
                rss = rss_mib(app.proc.pid)
                samples.append((m, rss, fetches, distinct))
                say(f"{m:6.2f} {rss:7.1f} {fetches} {distinct}")
                next_sample += args.sample
            if now >= next_warning:
                event += 1
                origin = time.time() - 3
                place = PLACES[rng.randrange(len(PLACES))]
                server = wolfx[event % 2]
                eid = f"2026121409{event:04d}"
                server.send_all(warning(eid, 1, origin, place))
                serial_due += [(now + 4, eid, 2, origin, place, server), (now + 9, eid, 3, origin, place, server)]
                next_warning += rng.uniform(10.0, 14.0)
            for item in [d for d in serial_due if d[0] <= now]:
                serial_due.remove(item)
                _, eid, serial, origin, place, server = item
                server.send_all(warning(eid, serial, origin, place))
            if now >= next_station:
                relay.send_all(stations_frame(int(now)))
                next_station += 1.0
            if now >= next_tsunami:
                tsunami_on = not tsunami_on
                own.send_all(tsunami(tsunami_on))
                next_tsunami += 90.0 if tsunami_on else 60.0
            if shots and now >= shots[0]:
                name = args.shot if len(shots) == 4 else args.shot.replace(".png", f"-{4 - len(shots)}.png")
                subprocess.run(["import", "-window", "root", name], capture_output=True, timeout=60)
                shots.pop(0)
            if now >= next_move and window:
                move_map(window, rng)
                next_move += 8.0
            time.sleep(0.05)
        fetches, distinct = tiles.counts()
        code = app.stop()
        first, last = samples[0], samples[-1]
        at10 = min(samples, key=lambda s: abs(s[0] - 10.0))
        peak = max(s[1] for s in samples)
        growth = 100.0 * (last[1] - at10[1]) / at10[1] if at10[1] else float("nan")
        say(f"# summary: rss first {first[1]:.1f} MiB, minute {at10[0]:.1f} {at10[1]:.1f} MiB, "
            f"last (minute {last[0]:.1f}) {last[1]:.1f} MiB, peak {peak:.1f} MiB, "
            f"minute 10 to end {growth:+.1f}%; tile fetches {fetches}, distinct tiles {distinct}; "
            f"warnings {event}; exit {code}")
    finally:
        app.kill()
        for s in wolfx + [own, relay]:
            s.stop()
        tiles.stop()
        display.stop()
        if args.keep:
            print(f"work folder kept: {work}", file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
