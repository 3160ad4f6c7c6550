#!/usr/bin/env python3
"""Checks the committed fault and coast files against hazard_geodata.py and the coast's cut."""

import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import hazard_geodata as tool  # noqa: E402

DATA = os.environ.get("GEODATA_DATA") or tool.default_data_dir()
COMMITTED = os.path.join(tool.ROOT, "resources", "geodata")


@unittest.skipUnless(os.path.isdir(os.path.join(DATA, "faults")), "reference data not available")
class ReproduceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.built = tool.build(DATA)

    def test_committed_files_are_reproduced_byte_for_byte(self):
        for rel, text in self.built.items():
            with self.subTest(file=rel):
                with open(os.path.join(COMMITTED, rel), "rb") as f:
                    self.assertEqual(f.read(), text.encode("utf-8"))

    def test_every_forecast_area_has_coast(self):
        areas = tool.read_forecast_areas(os.path.join(DATA, "tsunami", "jma-forecast-areas.tsv"))
        self.assertEqual(len(areas), 66)
        coast = json.loads(self.built["japan_tsunami_coast.geojson"])
        names = {f["properties"]["name"] for f in coast["features"]}
        self.assertEqual(names, {name for _, name in areas})

    def test_faults_keep_every_trace(self):
        faults = json.loads(self.built["faults/global_active_faults.geojson"])
        self.assertEqual(len(faults["features"]), 13696)


class CutTest(unittest.TestCase):
    def test_shared_edges_are_not_coast(self):
        # Two squares side by side: the middle edge is a land border.
        left = [(0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 1.0)]
        shared = {((1.0, 0.0), (1.0, 1.0))}
        runs = tool.coast_runs(left, lambda a, b: (min(a, b), max(a, b)) not in shared)
        self.assertEqual(runs, [[(1.0, 1.0), (0.0, 1.0), (0.0, 0.0), (1.0, 0.0)]])

    def test_pieces_meet_at_the_area_boundary(self):
        run = [(0.0, 0.0), (1.0, 0.0), (2.0, 0.0), (3.0, 0.0)]
        table = {"west": [(0.0, 0.0)], "east": [(3.0, 0.0)]}
        pieces = tool.split_by_area(run, table)
        self.assertEqual(pieces, [("west", [(0.0, 0.0), (1.0, 0.0), (2.0, 0.0)]),
                                  ("east", [(2.0, 0.0), (3.0, 0.0)])])


if __name__ == "__main__":
    unittest.main()
