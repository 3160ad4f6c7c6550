#!/usr/bin/python3
"""Closing while name lookups hang: the Wolfx feed and the raster tiles ask
for names that never resolve (an LD_PRELOAD shim holds them, as a resolver
whose name servers stay silent does). After SIGTERM the window leaves the
screen and the process ends with status 0, both within 1.5 s, whatever the
lookups still do.

    hung_lookup_e2e.py <quorvel> <work dir> <hang resolver .so> <lsan suppressions> [<dri driver>]
"""

import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import quorvel_e2e as e2e  # noqa: E402

LIMIT_S = 1.5


def visible_windows():
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quorvel"],
                           capture_output=True, text=True)
    return set(found.stdout.split())


def main():
    binary, work, shim = sys.argv[1], Path(sys.argv[2]), sys.argv[3]
    lsan = sys.argv[4] if len(sys.argv) > 4 else None
    dri = sys.argv[5] if len(sys.argv) > 5 and sys.argv[5] else None
    shutil.rmtree(work, ignore_errors=True)

    preload = shim + (":" + dri if dri else "")
    app = e2e.Quorvel(binary, work, lsan, None, {"LD_PRELOAD": preload})
    e2e.write_settings(app.xdg, {
        "sources": {"wolfx": {"enabled": True, "jma_eew": True, "ws_urls": ["ws://feed.hang.test:9/all_eew"]}},
        "map": {"basemap": "tiles", "tile_base": "https://tiles.hang.test"},
    })
    try:
        app.start()
        app.wait_for_log(r"first frame presented", 60)
        app.wait_for_log(r"hang-resolver: holding feed\.hang\.test", 30)
        wid = None
        deadline = time.monotonic() + 30
        while wid is None and time.monotonic() < deadline:
            shown = visible_windows()
            wid = next(iter(shown)) if shown else None
            time.sleep(0.05)
        assert wid is not None, "no visible window named Quorvel"

        sent = time.monotonic()
        app.proc.send_signal(e2e.signal.SIGTERM)
        hidden_after = ended_after = None
        while time.monotonic() - sent < 20 and ended_after is None:
            now = time.monotonic() - sent
            if hidden_after is None and wid not in visible_windows():
                hidden_after = now
            if app.proc.poll() is not None:
                ended_after = time.monotonic() - sent
                if hidden_after is None:
                    hidden_after = ended_after
            time.sleep(0.02)
        console = app.console()
        print(f"window gone {hidden_after} s, process ended {ended_after} s after SIGTERM")
        assert ended_after is not None, f"still running 20 s after SIGTERM\n{console}"
        assert hidden_after <= LIMIT_S, f"window still shown {hidden_after:.2f} s after SIGTERM"
        assert ended_after <= LIMIT_S, f"process ended only {ended_after:.2f} s after SIGTERM\n{console}"
        app.assert_clean_end(app.proc.returncode)
        print("ok")
    finally:
        app.kill()


if __name__ == "__main__":
    main()
