#!/usr/bin/env python3
"""Runs feed-replay as its users do: JSON lines in, one JSON line per event out.

    test_feed_replay.py PATH/TO/feed-replay
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

REPLAY = None


def line(feed, frame):
    text = frame if isinstance(frame, str) else json.dumps(frame, ensure_ascii=False)
    return json.dumps({"feed": feed, "frame": text}, ensure_ascii=False)


def run(lines, *args, stdin=True):
    """Events printed, standard error and exit code of one run."""
    text = "\n".join(lines) + "\n"
    if stdin:
        proc = subprocess.run([REPLAY, *args], input=text.encode(), capture_output=True, timeout=60)
    else:
        with tempfile.NamedTemporaryFile("w", suffix=".jsonl", delete=False, encoding="utf-8") as f:
            f.write(text)
        try:
            proc = subprocess.run([REPLAY, *args, f.name], capture_output=True, timeout=60)
        finally:
            os.unlink(f.name)
    events = [json.loads(l) for l in proc.stdout.decode().splitlines() if l.strip()]
    return events, proc.stderr.decode(), proc.returncode


JMA_WARNING = {"type": "jma_eew", "EventID": "20240101090000", "Serial": 3, "Hypocenter": "石川県能登地方",
               "Magunitude": 6.1, "Depth": "10km", "Latitude": 37.5, "Longitude": 137.2,
               "OriginTime": "2024/01/01 09:00:00", "MaxIntensity": "5弱"}
QUAKE = {"magnitude": 5.2, "latitude": 30.1, "longitude": 103.2, "depth": 10}


class EveryFeedName(unittest.TestCase):
    def test_each_feed_reaches_its_decoder(self):
        # (feed, frame, event kind, a field that only the right decoder sets)
        cases = [
            ("wolfx", JMA_WARNING, "Eew", ("report", "source", "wolfx-jma-eew")),
            ("wolfx-cwa", {"HypoCenter": "花蓮", "ReportNum": 2, "Magnitude": 5, "Depth": 10,
                           "Latitude": 23.9, "Longitude": 121.6}, "Eew", ("report", "source", "wolfx-cwa-eew")),
            ("wolfx-cenc-list", {"No0": dict(QUAKE, placeName="四川", time="2024-01-01 08:00:00")},
             "Record", ("record", "source", "wolfx-cenc")),
            ("tesk", {"type": "usgs", "Data": dict(QUAKE, placeName="x")}, "Record", ("record", "source", "usgs")),
            ("tesk", {"type": "jma_tsunami", "Data": {"level": "津波注意報"}}, "Tsunami", ("info", "grade", "Watch")),
            ("fssn", {"Data": dict(QUAKE, placeName="四川")}, "Record", ("record", "source", "fssn")),
            ("pancakes", {"source": "gq", "payload": dict(QUAKE, eventId="g1")}, "Eew", ("report", "source", "gq")),
            ("p2pquake", [{"code": 551, "earthquake": {"maxScale": 30, "hypocenter": {
                "name": "x", "latitude": 35, "longitude": 139, "magnitude": 4, "depth": 10}}}],
             "Record", ("record", "source", "p2pquake")),
            ("kmoni", {"type": "kmoni", "stations": [{"code": "A", "lat": 35, "lon": 139}], "int": [1.2]},
             "Stations", ("source", None, "kmoni")),
            ("s-net", {"type": "s-net", "stations": [{"code": "S", "lat": 41, "lon": 144}], "int": [1.2]},
             "Stations", ("source", None, "snet")),
            ("snet", {"type": "s-net", "stations": [{"code": "S", "lat": 41, "lon": 144}], "int": [1.2]},
             "Stations", ("source", None, "snet")),
            ("kma-station", {"stations": [{"code": "K", "lat": 37, "lon": 127}], "mmi": [2.5]},
             "Stations", ("source", None, "kma")),
            ("kma", {"stations": [{"code": "K", "lat": 37, "lon": 127}], "mmi": [2.5]},
             "Stations", ("source", None, "kma")),
        ]
        for feed, frame, kind, (outer, inner, want) in cases:
            with self.subTest(feed=feed, kind=kind):
                events, err, rc = run([line(feed, frame)])
                self.assertEqual(rc, 0, err)
                self.assertEqual([e["event"] for e in events], [kind])
                got = events[0][outer] if inner is None else events[0][outer][inner]
                self.assertEqual(got, want)

    def test_a_warning_carries_every_report_field(self):
        events, err, rc = run([line("wolfx", JMA_WARNING)], stdin=False)
        self.assertEqual(rc, 0, err)
        report = events[0]["report"]
        self.assertEqual(set(report), {
            "source", "event_id", "place", "intensity_text", "magnitude", "depth_km", "lat", "lon",
            "origin_ms", "final_seen_ms", "serial", "intensity_kind", "is_final", "is_cancel",
            "is_assumption", "is_warning", "level", "depth_unknown"})
        self.assertEqual(report["origin_ms"], 1704067200000)  # 09:00 in Japan
        self.assertEqual((report["serial"], report["intensity_text"], report["is_warning"]), (3, "5弱", True))


class Lists(unittest.TestCase):
    def test_jma_list_records_carry_their_origin(self):
        # As the service writes the list: a minute-only `time` beside `time_full`.
        jma_list = {"type": "jma_eqlist", "md5": "0f3c",
                    "No1": {"Title": "震源・震度情報", "time_full": "2024/05/15 02:50:01", "time": "2024/05/15 02:50",
                            "location": "千葉県東方沖", "magnitude": "4.1", "shindo": "3", "depth": "10km",
                            "latitude": "35.7", "longitude": "140.7"},
                    "No2": {"Title": "震源・震度情報", "time": "2024/05/14 23:07", "location": "石川県能登地方",
                            "magnitude": "3.0", "shindo": "1", "depth": "ごく浅い", "latitude": "37.5",
                            "longitude": "137.3"}}
        events, err, rc = run([line("wolfx", jma_list)])
        self.assertEqual(rc, 0, err)
        got = [(e["record"]["origin_ms"], e["record"]["time_text"], e["record"]["origin_to_minute"]) for e in events]
        # The second item's origin is known to the minute only.
        self.assertEqual(got, [(1715709001000, "2024-05-15 01:50", False), (1715695620000, "2024-05-14 22:07", True)])


class Sessions(unittest.TestCase):
    def test_station_lists_last_between_lines(self):
        events, err, rc = run([
            line("kmoni", {"type": "kmoni", "stations": [{"code": "A", "name": "a", "lat": 35, "lon": 139}]}),
            line("kmoni", {"int": [4.5]}),
            line("s-net", {"type": "s-net", "stations": [{"code": "S", "lat": 41, "lon": 144}],
                           "time": 1, "timestamp": 1700000000000, "int": [1.2]}),
            line("s-net", {"type": "s-net", "time": 1, "timestamp": 1700000000000, "int": [1.2]}),
        ])
        self.assertEqual(rc, 0, err)
        self.assertEqual([e["event"] for e in events], ["Stations", "Stations", "StationClock"])
        self.assertEqual(events[0]["samples"][0]["intensity_text"], "5弱")
        self.assertEqual(events[2]["data_ms"], 1700000000000)

    def test_bad_lines_are_reported_and_the_rest_still_runs(self):
        events, err, rc = run([
            "not json",
            json.dumps({"feed": "wolfx"}),
            line("no-such-feed", {}),
            "",
            line("fssn", {"Data": dict(QUAKE, placeName="四川")}),
        ])
        self.assertEqual(rc, 1)
        self.assertIn("line 1", err)
        self.assertIn("line 2", err)
        self.assertIn("unknown feed", err)
        self.assertEqual([e["event"] for e in events], ["Record"])

    def test_dropped_frames_print_nothing(self):
        events, err, rc = run([line("wolfx", {"type": "heartbeat"}), line("tesk", "{"), line("p2pquake", "[]")])
        self.assertEqual((rc, events), (0, []), err)

    def test_place_names_follow_the_place_directory(self):
        gq = line("pancakes", {"source": "gq", "payload": {"eventId": "g", "magnitude": 5, "latitude": 35.68,
                                                           "longitude": 139.69, "depth": 10, "region": "near Tokyo"}})
        events, _, rc = run([gq])
        self.assertEqual(rc, 0)
        self.assertEqual(events[0]["report"]["place"], "日本本州南岸近海")
        with tempfile.TemporaryDirectory() as empty:
            events, err, rc = run([gq], "--place-dir", empty)
        self.assertEqual(rc, 0)
        self.assertEqual(events[0]["report"]["place"], "near Tokyo")
        self.assertIn("fe_fix.txt", err)


SICHUAN = {"type": "sc_eew", "ID": 18571, "EventID": "202401010800.0001", "ReportNum": 2,
           "OriginTime": "2024-01-01 08:00:00", "HypoCenter": "四川雅安市芦山县", "Latitude": 30.3,
           "Longitude": 102.9, "Magunitude": 5.1, "Depth": None, "MaxIntensity": 6}


class Settings(unittest.TestCase):
    def settings_file(self, text, suffix=".json"):
        f = tempfile.NamedTemporaryFile("w", suffix=suffix, delete=False, encoding="utf-8")
        f.write(text)
        f.close()
        self.addCleanup(os.unlink, f.name)
        return f.name

    def test_a_kind_off_by_default_replays_with_its_switch_on(self):
        events, err, rc = run([line("wolfx", SICHUAN)])
        self.assertEqual((rc, events), (0, []), err)
        # Only the switch is given: every other setting keeps its default.
        path = self.settings_file(json.dumps({"sources": {"wolfx": {"sc_eew": True}}}))
        events, err, rc = run([line("wolfx", SICHUAN), line("wolfx", JMA_WARNING)], "--settings", path)
        self.assertEqual(rc, 0, err)
        self.assertEqual([e["report"]["source"] for e in events], ["wolfx-cea-pr:四川", "wolfx-jma-eew"])
        report = events[0]["report"]
        self.assertEqual((report["lat"], report["lon"], report["magnitude"]), (30.3, 102.9, 5.1))
        self.assertEqual((report["depth_unknown"], report["depth_km"]), (True, 10.0))
        self.assertFalse(events[1]["report"]["depth_unknown"])
        # The same file can switch a default kind off.
        path = self.settings_file(json.dumps({"sources": {"wolfx": {"jma_eew": False}}}))
        events, err, rc = run([line("wolfx", JMA_WARNING)], "--settings", path)
        self.assertEqual((rc, events), (0, []), err)

    def test_a_settings_file_that_does_not_read_stops_the_run(self):
        for text in ("{not json", json.dumps({"sources": {"wolfx": {"sc_eew": "yes"}}})):
            with self.subTest(text=text):
                path = self.settings_file(text)
                events, err, rc = run([line("wolfx", JMA_WARNING)], "--settings", path)
                self.assertEqual((rc, events), (2, []))
                self.assertIn("feed-replay: settings", err)
        events, err, rc = run([line("wolfx", JMA_WARNING)], "--settings", "/nonexistent/settings.json")
        self.assertEqual((rc, events), (2, []))


class Arguments(unittest.TestCase):
    def test_an_option_without_its_value_is_reported(self):
        for option in ("--settings", "--place-dir"):
            with self.subTest(option=option):
                events, err, rc = run([line("wolfx", JMA_WARNING)], option)
                self.assertEqual((rc, events), (2, []))
                self.assertIn(f"feed-replay: {option} needs a value", err)

    def test_a_misspelt_option_a_second_file_or_an_empty_value_is_refused(self):
        with tempfile.TemporaryDirectory() as d:
            first, second, settings = (os.path.join(d, n) for n in ("a.jsonl", "b.jsonl", "settings.json"))
            for path in (first, second):
                with open(path, "w", encoding="utf-8") as f:
                    f.write(line("wolfx", JMA_WARNING) + "\n")
            with open(settings, "w", encoding="utf-8") as f:
                f.write(json.dumps({"sources": {"wolfx": {"jma_eew": False}}}))
            cases = [
                (["--setting", settings, first], "unknown option --setting"),
                (["--settings=" + settings, first], "unknown option --settings="),
                (["-s", settings], "unknown option -s"),
                ([first, second], "only one input file may be given"),
                (["--settings", "", first], "--settings needs a value"),
                (["--place-dir", "", first], "--place-dir needs a value"),
                ([""], "the input file name is empty"),
                # Which of two would count is not for the tool to guess.
                (["--settings", settings, "--settings", settings, first], "--settings given twice"),
                (["--place-dir", d, "--place-dir", d, first], "--place-dir given twice"),
                (["--place-dir", d, "--settings", settings, "--place-dir", d], "--place-dir given twice"),
                (["-", first], "only one input file may be given"),
                ([first, "-"], "only one input file may be given"),
            ]
            for args, message in cases:
                with self.subTest(args=args):
                    events, err, rc = run([], *args)
                    self.assertEqual((rc, events), (2, []), err)
                    self.assertIn(f"feed-replay: {message}", err)
            # A file whose name begins like an option is still read by its path.
            dashed = os.path.join(d, "-a.jsonl")
            os.rename(first, dashed)
            events, err, rc = run([], dashed)
            self.assertEqual((rc, [e["event"] for e in events]), (0, ["Eew"]), err)

    def test_a_dash_reads_standard_input(self):
        with tempfile.TemporaryDirectory() as d:
            # Not a file named "-" in the working directory.
            with open(os.path.join(d, "-"), "w", encoding="utf-8") as f:
                f.write(line("fssn", {"Data": dict(QUAKE, placeName="四川")}) + "\n")
            proc = subprocess.run([REPLAY, "-"], input=(line("wolfx", JMA_WARNING) + "\n").encode(),
                                  capture_output=True, timeout=60, cwd=d)
        events = [json.loads(l) for l in proc.stdout.decode().splitlines() if l.strip()]
        self.assertEqual((proc.returncode, [e["event"] for e in events]), (0, ["Eew"]), proc.stderr.decode())

    def test_a_dash_is_refused_as_an_options_value(self):
        # "-" means standard input; an option that reads a named file must not
        # quietly read a file "-" that happens to lie in the working folder.
        with tempfile.TemporaryDirectory() as d:
            frames = os.path.join(d, "frames.jsonl")
            with open(frames, "w", encoding="utf-8") as f:
                f.write(line("wolfx", JMA_WARNING) + "\n")
            # Valid as JSON and as TOML: read, it would switch the warning off.
            with open(os.path.join(d, "-"), "w", encoding="utf-8") as f:
                f.write("[sources.wolfx]\njma_eew = false\n")
            os.mkdir(os.path.join(d, "place"))
            for args in (["--settings", "-", frames], ["--settings", "-"], ["--place-dir", "-", frames]):
                with self.subTest(args=args):
                    proc = subprocess.run([REPLAY, *args], input=b"", capture_output=True, timeout=60, cwd=d)
                    self.assertEqual((proc.returncode, proc.stdout), (2, b""))
                    self.assertIn(f"feed-replay: {args[0]} - : standard input cannot be read here",
                                  proc.stderr.decode())
            # The file by its path is read as asked.
            proc = subprocess.run([REPLAY, "--settings", "./-", frames], capture_output=True, timeout=60, cwd=d)
            self.assertEqual((proc.returncode, proc.stdout), (0, b""), proc.stderr.decode())


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: test_feed_replay.py PATH/TO/feed-replay")
    REPLAY = sys.argv.pop(1)
    unittest.main()
