"""Helpers for end-to-end tests that run the real quorvel binary.

A test starts loopback feed servers (`FeedServer`), writes a settings file that
switches every feed off except those it points at its servers
(`write_settings`), starts quorvel under the X server of the test run
(`Quorvel`), watches its log and its audio output (the SDL disk driver), and
stops it with SIGTERM. Nothing here reaches beyond the loopback interface.
Run with Debian's /usr/bin/python3 (python3-websockets).
"""

import asyncio
import datetime
import json
import os
import re
import select
import signal
import struct
import subprocess
import threading
import time
from pathlib import Path

import websockets

# Every feed off: the test switches on only what it serves itself, so the
# program never tries an address outside this machine.
ALL_FEEDS_OFF = {
    "tesk": {"enabled": False},
    "wolfx": {"enabled": False, "cenc_eqlist": False, "jma_eqlist": False, "ws_urls": []},
    "p2pquake": {"enabled": False},
    "fssn": {"enabled": False},
    "pancakes": {"enabled": False},
    "stations": {"jma_enabled": False, "snet_enabled": False, "kma_enabled": False},
    "typhoon": {"enabled": False},
}


def merged(base, overlay):
    out = dict(base)
    for k, v in overlay.items():
        out[k] = merged(out[k], v) if isinstance(v, dict) and isinstance(out.get(k), dict) else v
    return out


def write_settings(xdg_config_home, overlay):
    """settings.json in the per-user folder: every feed off, then `overlay`."""
    folder = Path(xdg_config_home) / "quorvel"
    folder.mkdir(parents=True, exist_ok=True)
    settings = merged({"sources": ALL_FEEDS_OFF}, overlay)
    (folder / "settings.json").write_text(json.dumps(settings, ensure_ascii=False, indent=2), encoding="utf-8")
    return folder


class FeedServer:
    """A loopback WebSocket server on its own thread.

    Each connection's path is recorded; `send_all` pushes a text frame to every
    open connection. The server keeps connections open until stopped.
    """

    def __init__(self):
        self.loop = asyncio.new_event_loop()
        self.clients = set()
        self.paths = []
        self.connected = threading.Event()
        self._ready = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        if not self._ready.wait(10):
            raise RuntimeError("feed server did not start")

    def _run(self):
        asyncio.set_event_loop(self.loop)

        async def handler(ws, path=None):
            self.paths.append(path if path is not None else ws.path)
            self.clients.add(ws)
            self.connected.set()
            try:
                async for _ in ws:
                    pass
            except websockets.ConnectionClosed:
                pass
            finally:
                self.clients.discard(ws)

        async def main():
            self.server = await websockets.serve(handler, "127.0.0.1", 0)
            self.port = self.server.sockets[0].getsockname()[1]
            self._ready.set()
            await self.server.wait_closed()

        self.loop.run_until_complete(main())

    def url(self, path):
        return f"ws://127.0.0.1:{self.port}{path}"

    def send_all(self, text):
        async def send():
            for ws in list(self.clients):
                await ws.send(text)
            return len(self.clients)

        return asyncio.run_coroutine_threadsafe(send(), self.loop).result(10)

    def stop(self):
        def close():
            self.server.close()

        self.loop.call_soon_threadsafe(close)
        self._thread.join(10)


def jst_text(epoch_s):
    """Wolfx writes JMA times in Japan time, "YYYY/MM/DD HH:MM:SS"."""
    jst = datetime.timezone(datetime.timedelta(hours=9))
    return datetime.datetime.fromtimestamp(epoch_s, jst).strftime("%Y/%m/%d %H:%M:%S")


def wolfx_jma_warning(event_id, serial, origin_epoch_s, magnitude=6.8, max_intensity="5弱", warn=True):
    return json.dumps({
        "type": "jma_eew", "Title": "緊急地震速報（警報）" if warn else "緊急地震速報（予報）",
        "CodeType": "Ｍ、最大予測震度及び主要動到達予測時刻の緊急地震速報",
        "Issue": {"Source": "東京", "Status": "通常"},
        "EventID": event_id, "Serial": serial, "AnnouncedTime": jst_text(origin_epoch_s + 5),
        "OriginTime": jst_text(origin_epoch_s), "Hypocenter": "宮城県沖", "Latitude": 38.2, "Longitude": 142.1,
        "Magunitude": magnitude, "Depth": 40, "MaxIntensity": max_intensity,
        "Accuracy": {"Epicenter": "IPF 法（5 点以上）", "Depth": "IPF 法（5 点以上）", "Magnitude": "防災科研システム"},
        "MaxIntChange": {"String": "ほとんど変化なし", "Reason": "不明、未設定時、キャンセル時"},
        "WarnArea": [], "isSea": True, "isTraining": False, "isAssumption": False, "isWarn": warn,
        "isFinal": False, "isCancel": False, "OriginalText": "",
    }, ensure_ascii=False)


class Display:
    """The X server the window opens on: the test run's own ($DISPLAY, as
    under scripts/with-own-display), else a virtual one started here and
    stopped with `stop`, so that the test runs without an outer display too.
    Sets $DISPLAY for this process and whatever it starts afterwards."""

    def __init__(self, work):
        self.proc = None
        if os.environ.get("DISPLAY"):
            self.name = os.environ["DISPLAY"]
            return
        read_end, write_end = os.pipe()
        with open(Path(work) / "xvfb.log", "wb") as log:
            # -displayfd picks a free display and writes its number once the
            # server accepts clients; -noreset keeps a connection still being
            # set up when the test's other clients leave.
            self.proc = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdout=log, stderr=log)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], 0.1)
            if ready:
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        os.close(read_end)
        if not number.strip():
            self.stop()
            raise RuntimeError("Xvfb did not start: " + (Path(work) / "xvfb.log").read_text(errors="replace"))
        self.name = ":" + number.decode().strip()
        os.environ["DISPLAY"] = self.name

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Quorvel:
    """The program under test, its environment and its outputs."""

    def __init__(self, binary, work, lsan_supp=None, dri=None, extra_env=None):
        self.work = Path(work)
        self.work.mkdir(parents=True, exist_ok=True)
        self.xdg = self.work / "xdg"
        self.audio_file = self.work / "audio.raw"
        self.output = self.work / "quorvel.out"
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        env["XDG_CONFIG_HOME"] = str(self.xdg)
        env["HOME"] = str(self.work / "home")
        # Caches (the OpenGL driver's, fontconfig's) under that home too.
        for var in ("XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"):
            env.pop(var, None)
        env["SDL_AUDIODRIVER"] = "disk"
        env["SDL_DISKAUDIOFILE"] = str(self.audio_file)
        if lsan_supp:
            env["LSAN_OPTIONS"] = f"suppressions={lsan_supp}:print_suppressions=0" + (
                ":" + env["LSAN_OPTIONS"] if env.get("LSAN_OPTIONS") else "")
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":")
        if dri:
            env["LD_PRELOAD"] = dri
        env.update(extra_env or {})
        self.env = env
        self.binary = binary
        self.proc = None

    def start(self):
        self._out = open(self.output, "wb")
        self.started_at = time.monotonic()
        self.proc = subprocess.Popen([self.binary], env=self.env, stdout=self._out, stderr=subprocess.STDOUT)

    def log_files(self):
        return sorted(self.xdg.rglob("log.txt"))

    def log_text(self):
        files = self.log_files()
        return files[0].read_bytes().decode("utf-8", "replace") if files else ""

    def wait_for_log(self, pattern, timeout):
        """Waits for a line in the log file or, with console logging on, on
        the console."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError(f"quorvel ended early with {self.proc.returncode}\n{self.console()}")
            m = rx.search(self.log_text()) or rx.search(self.console())
            if m:
                return m
            time.sleep(0.1)
        raise AssertionError(f"no log line matching {pattern!r} within {timeout} s\n{self.log_text()}")

    def wait_past_splash(self):
        """Returns once the splash is gone. It shows for 5 s from the start of
        the window and then, for up to 10 s more, until the world map is in,
        and fades for 0.55 s; it holds every cue and covers the controls. A
        busy machine brings the map late, so the world map's log line is
        waited for, and each bound has a margin for late frames."""
        self.wait_for_log(r"embedded CJK fallback font", 60)
        shown = time.monotonic()
        longest = shown + 5.0 + 10.0 + 0.55 + 1.0
        world = re.compile(r"vector world layer ready")
        while time.monotonic() < longest:
            if self.proc.poll() is not None:
                raise AssertionError(f"quorvel ended early with {self.proc.returncode}\n{self.console()}")
            if world.search(self.log_text()):
                longest = max(shown + 6.5, time.monotonic() + 1.5)
                break
            time.sleep(0.1)
        time.sleep(max(0.0, longest - time.monotonic()))

    def console(self):
        if not self._out.closed:
            self._out.flush()
        return self.output.read_bytes().decode("utf-8", "replace")

    def stop(self, timeout=60):
        self.proc.send_signal(signal.SIGTERM)
        try:
            code = self.proc.wait(timeout)
        finally:
            self._out.close()
        return code

    def assert_clean_end(self, code):
        """The program ended with status 0 and no sanitizer report; gives its
        console output."""
        console = self.console()
        assert code == 0, f"exit status {code}\n{console}"
        for bad in ("AddressSanitizer", "LeakSanitizer", "runtime error:"):
            assert bad not in console, console
        return console

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def loud_seconds(raw, threshold_dbfs, rate, channels):
    """The disk driver writes what the mixer produced, 32-bit float samples
    (1.0 full scale) at the rate and channel count the output opened with (its
    "audio output ready" log line). Returns the second (from the start of
    `raw`) of the first 10 ms window whose peak reaches `threshold_dbfs` (or
    None), the loud seconds in all, and the peak in dBFS."""
    import math
    frame_bytes = 4 * channels
    window = rate // 100
    limit = 10 ** (threshold_dbfs / 20)
    first = None
    loud = 0
    peak = 0
    for start in range(0, len(raw) - window * frame_bytes + 1, window * frame_bytes):
        chunk = raw[start:start + window * frame_bytes]
        values = struct.unpack(f"<{len(chunk) // 4}f", chunk)
        m = max(abs(v) for v in values)
        peak = max(peak, m)
        if m >= limit:
            loud += 1
            if first is None:
                first = start / frame_bytes / rate
    peak_db = 20 * math.log10(peak) if peak else float("-inf")
    return first, loud / 100.0, peak_db
