#!/usr/bin/env python3
"""Checks that the committed basemap files are what geodata.py makes of the reference data."""

import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import geodata  # noqa: E402

DATA = os.environ.get("GEODATA_DATA") or geodata.default_data_dir()
COMMITTED = os.path.join(geodata.ROOT, "resources", "geodata")


@unittest.skipUnless(os.path.isdir(os.path.join(DATA, "basemap")), "reference basemap data not available")
class ReproduceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.built = geodata.build(DATA)

    def test_committed_files_are_reproduced_byte_for_byte(self):
        for rel, text in self.built.items():
            with self.subTest(file=rel):
                with open(os.path.join(COMMITTED, rel), "rb") as f:
                    self.assertEqual(f.read(), text.encode("utf-8"))

    def test_layers_hold_what_the_map_expects(self):
        world = json.loads(self.built["medium.global.modified.geo.json"])
        self.assertGreater(len(world["features"]), 200)
        topo = json.loads(self.built["regional/medium.global.modified.topo.json"])
        self.assertEqual(list(topo["objects"]), ["region"])
        china = json.loads(self.built["regional/cn_province.geo.json"])
        names = {f["properties"]["name"] for f in china["features"]}
        self.assertTrue({"Sichuan", "Taiwan", "Hong Kong", "Macau"} <= names)
        japan = json.loads(self.built["regional/jp_pref.geo.json"])
        self.assertGreaterEqual(len(japan["features"]), 47)


class DissolveTest(unittest.TestCase):
    def test_shared_edge_disappears(self):
        def square(x0, x1):
            return {"geometry": {"type": "Polygon",
                                 "coordinates": [[[x0, 0], [x1, 0], [x1, 1], [x0, 1], [x0, 0]]]}}
        merged = geodata.dissolve([square(0, 1), square(1, 2)])
        self.assertEqual(len(merged["coordinates"]), 1)
        ring = merged["coordinates"][0][0]
        self.assertEqual(len(ring), 7)  # six corners, closed
        self.assertNotIn([1.0, 0.5], ring)


if __name__ == "__main__":
    unittest.main()
