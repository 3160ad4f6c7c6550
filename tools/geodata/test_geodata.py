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


def world_polygons(built):
    """Every polygon of the two world files as decoded coordinates."""
    world = json.loads(built["medium.global.modified.geo.json"])
    for f in world["features"]:
        g = f["geometry"]
        for polygon in [g["coordinates"]] if g["type"] == "Polygon" else g["coordinates"]:
            yield "geo.json " + f["properties"]["name"], polygon
    topo = json.loads(built["regional/medium.global.modified.topo.json"])
    arcs = geodata.decode_arcs(topo)
    for g in topo["objects"]["region"]["geometries"]:
        for polygon in geodata.polygon_arcs(g):
            yield "topo.json " + g["properties"]["name"], [geodata.ring_coords(r, arcs) for r in polygon]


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


    def test_no_ring_only_circles_a_pole_and_a_ring_round_one_is_closed_along_the_edge(self):
        round_pole = []
        for name, polygon in world_polygons(self.built):
            for i, ring in enumerate(polygon):
                with self.subTest(country=name, ring=i):
                    self.assertFalse(all(abs(p[1]) >= geodata.POLE_CAP_LAT for p in ring), "ring only circles a pole")
                    if geodata.winding_turns(ring) != 0:
                        self.assertEqual(i, 0, "a hole goes round the pole")
                        pole = min(p[1] for p in ring)
                        self.assertAlmostEqual(pole, -90.0, places=3)
                        self.assertIn([180.0, pole], ring)
                        self.assertIn([-180.0, pole], ring)
                        self.assertEqual(ring[0], ring[-1])
                        round_pole.append((name, max(p[1] for p in ring)))
        # Antarctica's coast, up to 63° S, in both files.
        self.assertEqual(sorted(n.split(" ")[0] for n, _ in round_pole), ["geo.json", "topo.json"])
        for name, north in round_pole:
            self.assertTrue(name.endswith("Antarctica"), name)
            self.assertGreater(north, -63.5)


class PlanarPolygonTest(unittest.TestCase):
    CAP = [[-180, -89.999], [90, -89.999], [0, -89.999], [-90, -89.999], [-180, -89.999]]

    def test_rings_made_planar(self):
        square = [[10, 10], [20, 10], [20, 20], [10, 20], [10, 10]]
        across = [[170, 0], [-170, 0], [-170, 10], [170, 10], [170, 0]]
        cases = [
            ("an ordinary polygon stays as it is", [square], [square]),
            ("a ring across the meridian is the loader's to split", [across], [across]),
            ("the cap goes; the coast round the south pole, eastward from a point on the meridian, is "
             "closed along the map's edge",
             [self.CAP, [[-180, -70], [-60, -65], [60, -70], [179, -68], [-180, -70]]],
             [[[-180.0, -70], [-60, -65], [60, -70], [179, -68], [180.0, -70], [180.0, -90.0], [-180.0, -90.0],
               [-180.0, -70]]]),
            ("a westward coast is turned round; the crossing point is added where an edge crosses",
             [[[170, -70], [60, -68], [-60, -66], [-170, -68], [170, -70]]],
             [[[-180.0, -69.0], [-170, -68], [-60, -66], [60, -68], [170, -70], [180.0, -69.0], [180.0, -90.0],
               [-180.0, -90.0], [-180.0, -69.0]]]),
            ("a ring round the north pole is closed along the top",
             [[[0, 80], [120, 82], [-120, 81], [0, 80]]],
             [[[-180.0, 81.5], [-120, 81], [0, 80], [120, 82], [180.0, 81.5], [180.0, 90.0], [-180.0, 90.0],
               [-180.0, 81.5]]]),
            ("a polygon that only circles a pole is gone", [self.CAP], []),
        ]
        for what, rings, want in cases:
            with self.subTest(what):
                self.assertEqual(geodata.planar_polygon(rings), want)

    def test_rings_that_cannot_be_made_planar_are_refused(self):
        for what, rings in (
            ("a hole round the pole", [[[0, 0], [10, 0], [10, 10], [0, 0]],
                                       [[0, -70], [120, -70], [-120, -70], [0, -70]]]),
            ("a ring round the pole twice", [[[0, -70], [120, -70], [-120, -70], [0, -70], [120, -71],
                                              [-120, -71], [0, -70]]]),
        ):
            with self.subTest(what), self.assertRaises(ValueError):
                geodata.planar_polygon(rings)


class NationalOutlineTest(unittest.TestCase):
    """A country drawn from its provinces takes that outline in the world file,
    and its neighbour's border moves onto it."""

    TRANSFORM = {"scale": [0.01, 0.01], "translate": [0, 0]}

    def topology(self, arcs, geometries):
        return {"type": "Topology", "transform": self.TRANSFORM,
                "arcs": [geodata.quantized_arc(a, self.TRANSFORM) for a in arcs],
                "objects": {"countries": {"type": "GeometryCollection", "geometries": geometries}}}

    @staticmethod
    def country(name, rings):
        return {"type": "Polygon", "arcs": rings, "properties": {"name": name}}

    def test_neighbour_border_follows_the_national_outline(self):
        arcs = [[[1, 0], [1, 1]],                          # the shared border
                [[1, 1], [0, 1], [0, 0], [1, 0]],          # the rest of "In"
                [[1, 1], [2, 1], [2, 0], [1, 0]]]          # the rest of "Out"
        outline = [[0, 0], [1.01, 0], [1.02, 0.5], [1.01, 1], [0, 1], [0, 0]]
        world = geodata.world_geojson(self.topology(arcs, [self.country("In", [[1, 0]]),
                                                           self.country("Out", [[0, 2]])]),
                                      {"In": [outline]})
        rings = {f["properties"]["name"]: f["geometry"]["coordinates"][0] for f in world["features"]}
        self.assertEqual(rings["In"], outline)
        self.assertEqual(rings["Out"], [[1.01, 0], [1.02, 0.5], [1.01, 1], [2, 1], [2, 0], [1.01, 0]])

    def test_border_between_two_national_countries_is_theirs(self):
        arcs = [[[1, 0], [1, 1]], [[1, 1], [0, 1], [0, 0], [1, 0]], [[1, 1], [2, 1], [2, 0], [1, 0]]]
        geometries = [self.country("A", [[1, 0]]), self.country("B", [[0, 2]])]
        decoded = geodata.decode_arcs(self.topology(arcs, geometries))
        national = {"A": [[[0, 0], [1.5, 0], [1.5, 1], [0, 1], [0, 0]]],
                    "B": [[[1.5, 0], [2, 0], [2, 1], [1.5, 1], [1.5, 0]]]}
        self.assertEqual(geodata.arcs_following_outlines(geometries, decoded, national), decoded)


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
