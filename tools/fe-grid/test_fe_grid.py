#!/usr/bin/env python3
"""Checks the Flinn-Engdahl lookup and the committed fe_fix.txt at known places."""

import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import fe_grid  # noqa: E402

DATA = os.environ.get("FE_DATA") or fe_grid.default_data_dir()
COMMITTED = os.path.join(HERE, "..", "..", "resources", "media", "place", "fe_fix.txt")

# (place, lat, lon, region number, English name)
KNOWN = [
    ("Tokyo", 35.68, 139.69, 230, "NEAR S. COAST OF HONSHU, JAPAN"),
    ("Chengdu, Sichuan", 30.66, 104.06, 307, "SICHUAN, CHINA"),
    ("Taipei", 25.03, 121.56, 244, "TAIWAN"),
    ("Hualien offshore", 23.9, 122.0, 243, "TAIWAN REGION"),
    ("Parkfield, California", 35.9, -120.4, 39, "CENTRAL CALIFORNIA"),
    ("Christchurch", -43.53, 172.63, 162, "SOUTH ISLAND, NEW ZEALAND"),
    ("Wellington", -41.29, 174.78, 163, "COOK STRAIT, NEW ZEALAND"),
    ("Kathmandu", 27.7, 85.3, 310, "NEPAL"),
    ("Anchorage", 61.2, -149.9, 2, "SOUTHERN ALASKA"),
]


@unittest.skipUnless(os.path.isdir(DATA), "Flinn-Engdahl tables not available")
class LookupTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.regions = fe_grid.Regions(DATA)
        cls.english = fe_grid.read_names(DATA)

    def test_known_places(self):
        for place, lat, lon, number, name in KNOWN:
            with self.subTest(place=place):
                got = self.regions.number(lat, lon)
                self.assertEqual(got, number)
                self.assertEqual(self.english[got - 1], name)

    def test_every_cell_names_a_region(self):
        for row in fe_grid.grid(self.regions):
            for n in row:
                self.assertTrue(1 <= n <= len(self.english))

    def test_table_matches_names(self):
        names = fe_grid.chinese_names(DATA, os.path.join(HERE, "names_zh.tsv"))
        self.assertEqual(len(names), 757)
        self.assertEqual(names[307 - 1], "中国四川")
        self.assertEqual(len(set(names)), len(names))

    def test_committed_file_is_current(self):
        names = fe_grid.chinese_names(DATA, os.path.join(HERE, "names_zh.tsv"))
        want = fe_grid.render(fe_grid.grid(self.regions), names)
        with open(COMMITTED, encoding="utf-8") as f:
            self.assertEqual(f.read(), want, "re-run tools/fe-grid/fe_grid.py")


class CommittedFileTest(unittest.TestCase):
    """Reads the committed file the way the program indexes it."""

    def test_cells_at_known_places(self):
        with open(COMMITTED, encoding="utf-8") as f:
            text = f.read()
        numbers = text[text.index("const feNumbers = ["):text.index("const feNames = [")]
        rows = [[int(x) for x in r.split(",")] for r in re.findall(r"\[([-\d,]+)\]", numbers)]
        names = re.findall(r'"([^"]*)"', text[text.index("const feNames = ["):])
        self.assertEqual(len(rows), 180)
        self.assertTrue(all(len(r) == 360 for r in rows))
        expect = {"Tokyo": "日本本州南岸近海", "Chengdu, Sichuan": "中国四川", "Taipei": "台湾",
                  "Parkfield, California": "美国加利福尼亚州中部",
                  "Christchurch": "新西兰南岛", "Wellington": "新西兰库克海峡"}
        for place, lat, lon, _, _ in KNOWN:
            if place not in expect:
                continue
            with self.subTest(place=place):
                n = rows[int(lat + 90)][int(lon + 180)]
                self.assertEqual(names[n - 1], expect[place])


if __name__ == "__main__":
    unittest.main()
