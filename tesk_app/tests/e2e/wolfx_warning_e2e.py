#!/usr/bin/python3
"""A JMA warning from a loopback Wolfx server reaches a running quorvel: it is
spoken (the speech line in the log), its first-report cue is heard in the
audio output, log.txt begins with a byte-order mark and holds no secret of the
feed address, and SIGTERM ends the program with status 0.

    wolfx_warning_e2e.py <quorvel> <work dir> <lsan suppressions> [<dri driver>]
"""

import shutil
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import quorvel_e2e as e2e  # noqa: E402

SECRET = "e2eSecretKey42"


def main():
    binary, work = sys.argv[1], Path(sys.argv[2])
    lsan = sys.argv[3] if len(sys.argv) > 3 else None
    dri = sys.argv[4] if len(sys.argv) > 4 and sys.argv[4] else None
    shutil.rmtree(work, ignore_errors=True)

    server = e2e.FeedServer()
    app = e2e.Quorvel(binary, work, lsan, dri, {"QUORVEL_LOG": "debug"})
    e2e.write_settings(app.xdg, {
        "sources": {"wolfx": {"enabled": True, "jma_eew": True, "cenc_eew": False,
                              "ws_urls": [server.url(f"/all_eew?key={SECRET}")]}},
        "audio": {"tts_enabled": True, "master_volume": 1.0},
        "log": {"level": "debug"},
    })
    try:
        app.start()
        if not server.connected.wait(60):
            raise AssertionError("quorvel never connected to the Wolfx server\n" + app.console())
        # The splash holds every cue.
        app.wait_past_splash()
        fmt = app.wait_for_log(r"audio output ready rate=(\d+) channels=(\d+)", 5)
        rate, channels = int(fmt.group(1)), int(fmt.group(2))

        mark = app.audio_file.stat().st_size if app.audio_file.exists() else 0
        sent = time.monotonic()
        origin = time.time() - 3
        assert server.send_all(e2e.wolfx_jma_warning("20261212160000", 1, origin)) >= 1

        app.wait_for_log(r"tts: non-windows no-op text=.*宮城県沖", 20)
        print(f"speech queued {time.monotonic() - sent:.2f} s after the send")
        # Looked at until the cue has been heard, for 3 s at most: what was
        # played stays in the output, so a cue heard early is heard at 3 s.
        deadline = time.monotonic() + 3.0
        while True:
            raw = app.audio_file.read_bytes()[mark:]
            first, loud, peak = e2e.loud_seconds(raw, -20.0, rate, channels)
            if (peak > -6.0 and loud >= 0.25) or time.monotonic() >= deadline:
                break
            time.sleep(0.2)
        print(f"after the send: peak {peak:.1f} dBFS, {loud:.2f} s above -20 dBFS, first at {first}")
        assert peak > -6.0, "the warning's cue was not heard"
        assert loud >= 0.25, "the warning's cue was too short"

        console = app.assert_clean_end(app.stop())

        logs = app.log_files()
        assert logs, "no log.txt"
        data = logs[0].read_bytes()
        assert data.startswith(b"\xef\xbb\xbf"), "log.txt lacks its byte-order mark"
        text = data.decode("utf-8")
        assert "connecting" in text and "all_eew" in text, text
        assert SECRET not in text and SECRET not in console, "the feed key reached a log"
        print("ok")
    finally:
        app.kill()
        server.stop()


if __name__ == "__main__":
    main()
