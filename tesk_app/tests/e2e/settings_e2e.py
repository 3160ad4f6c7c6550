#!/usr/bin/python3
"""The settings window driven with the pointer in the running program.

1. Open it from the main window, pick English on the General page and press
   "保存全部": the window closes, the window title turns English, and
   settings.json holds the language.
2. Make the overlay unwritable, open the window again, choose the light theme
   and press "保存全部": the save fails, the window stays open (its items are
   still drawn) and says so in the log; once the overlay is writable again,
   "应用" writes the theme that the failed save kept.

Then a second run, with the sidebar collapsed so that the map's context
menu is offered:

3. With no home set the menu offers no flight home. "设置所在地" and a click
   on the map, then "保存全部": the next frames draw the home marker where
   the map was clicked and the menu offers "跳转所在地".
4. On the Audio page "试听首报音" is heard in the audio output (SDL's disk
   driver); with mute switched on in the window only, it is silent.
5. With the window still open the main window is resized; once its geometry
   is in settings.json, "保存全部" keeps it there.

Items are found through the program's pointer probe (QUORVEL_UI_PROBE); the
pointer itself is moved and clicked with xdotool. Every feed is off. Without
$DISPLAY the test starts an X server of its own.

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
        self.pointer_at = None  # where click_at last put the pointer

    def look(self):
        """The number of the frame last written, and its items."""
        out = {}
        frame = -1
        try:
            text = self.probe.read_text(encoding="utf-8")
        except FileNotFoundError:
            return frame, out
        for line in text.splitlines():
            if line.startswith("#frame "):
                frame = int(line.split()[1])
                continue
            name, _, rect = line.partition("\t")
            if rect:
                out[name] = [float(v) for v in rect.split()]
        return frame, out

    def items(self):
        return self.look()[1]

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

    def wait_splash_over(self):
        """The splash shows for at least five seconds from the first frame,
        longer while the basemap loads; it takes every click meanwhile."""
        self.wait_item("splash", 60)
        self.wait_gone("splash", 60)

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
        """The item's rectangle once two later frames agree on it: a popup is
        placed only in its second frame, and frames come slowly on a busy
        machine."""
        self.wait_item(name)
        deadline = time.monotonic() + 30
        seen = None
        while time.monotonic() < deadline:
            if self.app.proc.poll() is not None:
                raise AssertionError(f"quorvel ended early\n{self.app.console()}")
            frame, items = self.look()
            rect = items.get(name)
            if seen and rect is not None and rect == seen[1] and frame > seen[0] + 1:
                return rect
            if not seen or rect != seen[1]:
                seen = (frame, rect)
            time.sleep(0.1)
        raise AssertionError(f"item {name!r} never settled")

    def click(self, name):
        x0, y0, x1, y1 = self.settled(name)
        self.click_at(int((x0 + x1) / 2), int((y0 + y1) / 2))

    def scroll_into_view(self, name):
        """Wheels the settings page until the item lies wholly inside it."""
        for _ in range(40):
            item = self.settled(name)
            area = self.wait_item("scroll_area")
            if area[1] <= item[1] and item[3] <= area[3]:
                return
            self.click_at(int((area[0] + area[2]) / 2), int((area[1] + area[3]) / 2),
                          button=5 if item[3] > area[3] else 4)
        raise AssertionError(f"item {name!r} never scrolled into view")

    def wait_frames_after(self, frame, timeout=30):
        """Waits until the program has ended the second frame after `frame`.
        Input the X server has taken by then has reached the program: the
        frame under way may have begun before it came, the one after it
        begins by reading it. (Input brings a frame at once, and one more
        after it, so an idle program does not hold this up.)"""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.app.proc.poll() is not None:
                raise AssertionError(f"quorvel ended early\n{self.app.console()}")
            if self.look()[0] >= frame + 2:
                return
            time.sleep(0.02)
        raise AssertionError(f"no two frames after frame {frame} within {timeout} s")

    def click_at(self, x, y, button=1):
        """A click at a point of the window (button 3: the secondary one).
        The pointer is over the point in a frame before the press, as the
        toolkit needs for hovering; the press and release are taken before
        anything else is done, so that a later click never falls into the
        same frame as this one."""
        win = self.find_window()
        if self.pointer_at != (x, y):
            # --sync: back once the X server has the pointer there.
            subprocess.run(["xdotool", "mousemove", "--sync", "--window", win, str(x), str(y)], check=True,
                           timeout=10)
            self.wait_frames_after(self.look()[0])
            self.pointer_at = (x, y)
        # Else there is nothing to wait for, and no motion to bring a frame.
        # xdotool ends its connection with a round trip, so the X server has
        # taken the press and the release once it has ended.
        subprocess.run(["xdotool", "click", str(button)], check=True, timeout=10)
        self.wait_frames_after(self.look()[0])

    def pixels(self, x, y, half):
        """RGB triples of the window's square of side 2 * half around (x, y)."""
        side = 2 * half
        out = subprocess.run(
            f"import -window {self.find_window()} png:- | convert png:- -crop {side}x{side}+{x - half}+{y - half}"
            " +repage -depth 8 rgb:-", shell=True, capture_output=True, timeout=30, check=True).stdout
        return [tuple(out[i:i + 3]) for i in range(0, len(out) - 2, 3)]


def home_marker_pixels(pixels):
    """Pixels of the home marker's blue (#1E88E5, its door #1565C0)."""
    return sum(1 for r, g, b in pixels if b > 170 and r < 90 and 90 < g < 170)


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.2)
    raise AssertionError(f"{what} not within {timeout} s")


def read_json(path):
    try:
        return json.loads(path.read_text(encoding="utf-8"))
    except (FileNotFoundError, json.JSONDecodeError):
        return {}


def main():
    binary, work = sys.argv[1], Path(sys.argv[2])
    lsan = sys.argv[3] if len(sys.argv) > 3 else None
    dri = sys.argv[4] if len(sys.argv) > 4 and sys.argv[4] else None
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    display = e2e.Display(work)
    try:
        first_run(binary, work, lsan, dri)
        second_run(binary, work / "second", lsan, dri)
    finally:
        display.stop()
    print("settings e2e: every case passed")


def first_run(binary, work, lsan, dri):
    probe = work / "probe.txt"

    app = e2e.Quorvel(binary, work, lsan, dri, {"QUORVEL_UI_PROBE": str(probe)})
    folder = e2e.write_settings(app.xdg, {"ui": {"language": "zh-CN"}, "window": {"width": 1280, "height": 720}})
    settings_file = folder / "settings.json"
    pointer = Pointer(app, probe)
    try:
        app.start()
        app.wait_for_log(r"embedded CJK fallback font", 60)
        pointer.wait_splash_over()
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
        print("settings e2e: language saved, failed save kept the window")
    finally:
        try:
            os.chmod(folder, 0o700)
        except OSError:
            pass
        app.kill()


def second_run(binary, work, lsan, dri):
    probe = work / "probe.txt"
    app = e2e.Quorvel(binary, work, lsan, dri, {"QUORVEL_UI_PROBE": str(probe)})
    folder = e2e.write_settings(app.xdg, {
        "ui": {"language": "zh-CN", "show_sidebar": False, "theme": "dark"},
        "window": {"width": 1280, "height": 720},
        "audio": {"mute": False, "master_volume": 1.0, "tts_enabled": False},
    })
    settings_file = folder / "settings.json"
    pointer = Pointer(app, probe)
    menu_at = (300, 300)
    home_at = (640, 430)
    try:
        app.start()
        app.wait_for_log(r"embedded CJK fallback font", 60)
        fmt = app.wait_for_log(r"audio output ready rate=(\d+) channels=(\d+)", 5)
        rate, channels = int(fmt.group(1)), int(fmt.group(2))
        pointer.wait_splash_over()

        # 3: home by a map pick, saved; then the marker and the menu entry.
        pointer.click_at(*menu_at, button=3)
        pointer.wait_item("map_menu:设置所在地")
        assert "map_menu:跳转所在地" not in pointer.items(), "a flight home offered with no home set"
        before = home_marker_pixels(pointer.pixels(*home_at, 20))
        pointer.click("map_menu:设置所在地")
        # The toolkit takes a press and release that fall within one frame as
        # one frame's hold: a pick click that comes while a slow frame has yet
        # to take the entry's release would merge with it, and neither would
        # count. The menu is gone once its entry was taken.
        pointer.wait_gone("map_menu:设置所在地", 30)
        pointer.click_at(*home_at)
        pointer.click("保存全部")
        wait_for(lambda: read_json(settings_file).get("local", {}).get("latitude") is not None, 10,
                 "the home in settings.json")
        pointer.wait_gone("nav:1")
        # Frames come at the idle pace, and a loaded two-core machine may
        # take seconds over one: the marker is looked for until it shows; the
        # limit only ends a run where it never does.
        shown = []

        def marker_shown():
            shown.append(home_marker_pixels(pointer.pixels(*home_at, 20)))
            return shown[-1] > before + 40

        try:
            wait_for(marker_shown, 30, "the home marker where the map was clicked")
        finally:
            subprocess.run(["import", "-window", "root", str(work / "home_saved.png")], timeout=30)
        after = shown[-1]
        assert after > before + 40, f"no home marker where the map was clicked: {before} -> {after} pixels"
        pointer.click_at(*menu_at, button=3)
        pointer.wait_item("map_menu:设置所在地")
        assert "map_menu:跳转所在地" in pointer.items(), "the menu still offers no flight home"
        pointer.click("map_menu:跳转所在地")

        # 4: the preview at the window's values, not the saved ones.
        def preview_peak():
            pointer.scroll_into_view("试听首报音")
            mark = app.audio_file.stat().st_size
            pointer.click("试听首报音")
            time.sleep(1.0)
            raw = app.audio_file.read_bytes()[mark:]
            return e2e.loud_seconds(raw, -20.0, rate, channels)[2]

        pointer.click_at(*menu_at, button=3)
        pointer.click("map_menu:设置")
        pointer.click("nav:2")
        heard = preview_peak()
        assert heard > -6.0, f"the preview was not heard: peak {heard:.1f} dBFS"
        pointer.scroll_into_view("mute")
        pointer.click("mute")
        muted = preview_peak()
        print(f"preview: {heard:.1f} dBFS, muted in the window {muted:.1f} dBFS")
        assert muted < -40.0, f"a preview muted in the window was heard: peak {muted:.1f} dBFS"

        # 5: the main window resized while the settings window is open.
        subprocess.run(["xdotool", "windowsize", pointer.find_window(), "1400", "800"], check=True, timeout=10)

        def window_saved():
            w = read_json(settings_file).get("window", {})
            return w.get("width") == 1400 and w.get("height") == 800

        wait_for(window_saved, 15, "the new window size in settings.json")
        saves = app.log_text().count("用户配置已保存")
        pointer.click("保存全部")
        wait_for(lambda: app.log_text().count("用户配置已保存") > saves, 10, "the save")
        saved = read_json(settings_file)
        assert saved["audio"]["mute"] is True, saved["audio"]
        assert window_saved(), f"the save put back an old geometry: {saved.get('window')}"

        app.assert_clean_end(app.stop())
        print("settings e2e: home marker and menu, preview, geometry")
    finally:
        app.kill()


if __name__ == "__main__":
    main()
