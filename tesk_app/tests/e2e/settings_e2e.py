#!/usr/bin/python3
"""The settings window driven with the pointer in the running program.

1. Open it from the main window, pick English on the General page and press
   "保存全部": the window closes, the window title turns English, and
   settings.json holds the language.
2. Make the overlay unwritable, open the window again, choose the light theme
   and press "保存全部": the save fails, the window stays open (its items are
   still drawn) and says so in the log; once the overlay is writable again,
   "应用" writes the theme that the failed save kept.

Items are found through the program's pointer probe (QUORVEL_UI_PROBE); the
pointer itself is moved and clicked with xdotool. Every feed is off.

    settings_e2e.py <quorvel> <work dir> <lsan suppressions> [<dri driver>]
"""

import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "scripts"))
import quorvel_e2e as e2e  # noqa: E402
import x_window  # noqa: E402


class Pointer:
    def __init__(self, app, probe):
        self.app = app
        self.probe = probe
        self.window = None

    def items(self):
        out = {}
        try:
            text = self.probe.read_text(encoding="utf-8")
        except FileNotFoundError:
            return out
        for line in text.splitlines():
            name, _, rect = line.partition("\t")
            if rect:
                out[name] = [float(v) for v in rect.split()]
        return out

    def wait_item(self, name, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.app.proc.poll() is not None:
                raise AssertionError(f"quorvel ended early\n{self.app.console()}")
            rect = self.items().get(name)
            if rect:
                return rect
            time.sleep(0.1)
        raise AssertionError(f"no item {name!r} within {timeout} s; items: {sorted(self.items())}")

    def wait_gone(self, name, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if name not in self.items():
                return
            time.sleep(0.1)
        raise AssertionError(f"item {name!r} still drawn after {timeout} s")

    def find_window(self):
        if self.window is None:
            self.window = x_window.wait_for_window("Quorvel", 30, proc=self.app.proc)
        return self.window

    def title(self):
        return subprocess.run(["xdotool", "getwindowname", self.find_window()], capture_output=True, text=True,
                              timeout=10, check=True).stdout.strip()

    def settled(self, name):
        """The item's rectangle once two looks 0.3 s apart agree: a popup
        is placed only in its second frame."""
        rect = self.wait_item(name)
        for _ in range(50):
            time.sleep(0.3)
            again = self.wait_item(name)
            if again == rect:
                return rect
            rect = again
        raise AssertionError(f"item {name!r} never settled")

    def click(self, name):
        x0, y0, x1, y1 = self.settled(name)
        x, y = int((x0 + x1) / 2), int((y0 + y1) / 2)
        win = self.find_window()
        subprocess.run(["xdotool", "mousemove", "--window", win, str(x), str(y)], check=True, timeout=10)
        time.sleep(0.3)
        subprocess.run(["xdotool", "click", "1"], check=True, timeout=10)
        time.sleep(0.5)


def main():
    binary, work = sys.argv[1], Path(sys.argv[2])
    lsan = sys.argv[3] if len(sys.argv) > 3 else None
    dri = sys.argv[4] if len(sys.argv) > 4 and sys.argv[4] else None
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    probe = work / "probe.txt"

    app = e2e.Quorvel(binary, work, lsan, dri, {"QUORVEL_UI_PROBE": str(probe)})
    folder = e2e.write_settings(app.xdg, {"ui": {"language": "zh-CN"}, "window": {"width": 1280, "height": 720}})
    settings_file = folder / "settings.json"
    pointer = Pointer(app, probe)
    try:
        app.start()
        app.wait_past_splash()
        assert "devov" in pointer.title(), pointer.title()

        # 1: English, saved and applied.
        pointer.click("open_settings")
        pointer.click("nav:1")
        pointer.click("##set_ui_language")
        pointer.click("English")
        pointer.click("保存全部")
        pointer.wait_gone("nav:1")
        app.wait_for_log(r"用户配置已保存", 10)
        saved = json.loads(settings_file.read_text(encoding="utf-8"))
        assert saved["ui"]["language"] == "en", saved["ui"]
        deadline = time.monotonic() + 5
        while "Vozuv Iziduzu" not in pointer.title() and time.monotonic() < deadline:
            time.sleep(0.1)
        assert "Vozuv Iziduzu" in pointer.title(), pointer.title()
        subprocess.run(["import", "-window", "root", str(work / "after_save.png")], timeout=30)

        # 2: the overlay cannot be written. The folder loses its write
        # permission, and, for a test run as root, whom permissions do not
        # stop, the file's place is taken by a folder, onto which no file can
        # be renamed.
        kept = settings_file.read_bytes()
        settings_file.unlink()
        (settings_file / "blocker").mkdir(parents=True)
        os.chmod(folder, 0o500)
        pointer.click("open_settings")
        pointer.click("nav:1")
        pointer.click("##set_theme")
        pointer.click("Light")  # the window speaks English now
        pointer.click("保存全部")
        app.wait_for_log(r"保存用户配置失败", 10)
        time.sleep(0.5)
        assert "nav:1" in pointer.items(), "the settings window closed after a failed save"
        subprocess.run(["import", "-window", "root", str(work / "after_failed_save.png")], timeout=30)

        # Nothing was lost: with the overlay writable again, "应用" writes the
        # theme from the window that stayed open.
        os.chmod(folder, 0o700)
        shutil.rmtree(settings_file)
        settings_file.write_bytes(kept)
        pointer.click("应用")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            saved = json.loads(settings_file.read_text(encoding="utf-8"))
            if saved.get("ui", {}).get("theme") == "light":
                break
            time.sleep(0.2)
        assert saved["ui"].get("theme") == "light", saved.get("ui")
        assert saved["ui"]["language"] == "en"

        code = app.stop()
        assert code == 0, f"exit status {code}\n{app.console()}"
        print("settings e2e: both cases passed")
    finally:
        try:
            os.chmod(folder, 0o700)
        except OSError:
            pass
        app.kill()


if __name__ == "__main__":
    main()
