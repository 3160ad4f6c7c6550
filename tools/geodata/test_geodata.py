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
                                      {"In": [[outline]]})
        rings = {f["properties"]["name"]: f["geometry"]["coordinates"][0] for f in world["features"]}
        self.assertEqual(rings["In"], outline)
        self.assertEqual(rings["Out"], [[1.01, 0], [1.02, 0.5], [1.01, 1], [2, 1], [2, 0], [1.01, 0]])

    def test_border_between_two_national_countries_is_theirs(self):
        arcs = [[[1, 0], [1, 1]], [[1, 1], [0, 1], [0, 0], [1, 0]], [[1, 1], [2, 1], [2, 0], [1, 0]]]
        geometries = [self.country("A", [[1, 0]]), self.country("B", [[0, 2]])]
        decoded = geodata.decode_arcs(self.topology(arcs, geometries))
        national = {"A": [[[[0, 0], [1.5, 0], [1.5, 1], [0, 1], [0, 0]]]],
                    "B": [[[[1.5, 0], [2, 0], [2, 1], [1.5, 1], [1.5, 0]]]]}
        self.assertEqual(geodata.arcs_following_outlines(geometries, decoded, national), decoded)


def square(x0, y0, x1, y1):
    """A closed ring, clockwise like the subdivisions' outer rings."""
    return [[x0, y0], [x0, y1], [x1, y1], [x1, y0], [x0, y0]]


def region(*polygons):
    return {"geometry": {"type": "MultiPolygon", "coordinates": [list(p) for p in polygons]}}


def corners(ring):
    return sorted(map(tuple, geodata.open_ring(ring)))


class DissolveTest(unittest.TestCase):
    def test_shared_edge_disappears(self):
        merged = geodata.dissolve([region([square(0, 0, 1, 1)]), region([square(1, 0, 2, 1)])])
        self.assertEqual(len(merged["coordinates"]), 1)
        ring = merged["coordinates"][0][0]
        self.assertEqual(len(ring), 7)  # six corners, closed
        self.assertNotIn([1.0, 0.5], ring)

    def test_holes_take_part(self):
        # A county with a hole where a city lies, as a county round its city.
        county = [square(0, 0, 4, 4), square(1, 1, 2, 2)[::-1]]
        city = [square(1, 1, 2, 2)]
        island = [square(6, 0, 7, 1)]
        lake = [square(6, 2, 9, 5), square(7, 3, 8, 4)[::-1]]
        cases = [
            ("a hole the city fills leaves no ring", [region(county), region(city)],
             [[corners(square(0, 0, 4, 4))]]),
            ("a hole nothing fills stays a hole of its polygon", [region(county)],
             [[corners(square(0, 0, 4, 4)), corners(square(1, 1, 2, 2))]]),
            ("an island beside the county is a polygon of its own", [region(county, island), region(city)],
             [[corners(square(0, 0, 4, 4))], [corners(square(6, 0, 7, 1))]]),
            ("an open hole stays with the polygon it lies in",
             [region(lake), region(county), region(city)],
             [[corners(square(0, 0, 4, 4))], [corners(square(6, 2, 9, 5)), corners(square(7, 3, 8, 4))]]),
        ]
        for what, features, want in cases:
            with self.subTest(what):
                got = geodata.dissolve(features)["coordinates"]
                self.assertEqual(sorted([corners(r) for r in p] for p in got), sorted(want))

    def test_a_hole_that_two_regions_fill_leaves_no_ring(self):
        hole = [[1, 1], [2, 1], [3, 1], [3, 2], [2, 2], [1, 2], [1, 1]]
        county = [square(0, 0, 4, 4), hole]
        west, east = [square(1, 1, 2, 2)], [square(2, 1, 3, 2)]
        got = geodata.dissolve([region(county), region(west), region(east)])["coordinates"]
        self.assertEqual([[corners(r) for r in p] for p in got], [[corners(square(0, 0, 4, 4))]])


class FollowOutlineTest(unittest.TestCase):
    """A small region whose border runs beside its big neighbour's outline
    takes that stretch of the outline, so that one line is drawn."""

    # The big neighbour: its east side runs from (1, 0) up to (1, 3).
    BIG = [[[0, 0], [0, 3], [1, 3], [1, 2], [1, 1], [1, 0], [0, 0]]]

    def test_stretch_beside_the_outline_is_replaced_by_it(self):
        # The small region east of it, its west side 0.004° off the outline.
        small = [[1.004, 0.9], [1.003, 2.1], [2, 2.1], [2, 0.9], [1.004, 0.9]]
        got = geodata.follow_outline(small, self.BIG, 0.009)
        # The ring now starts at its first point that stays.
        self.assertEqual(got, [[2, 2.1], [2, 0.9], [1, 1], [1, 2], [2, 2.1]])

    def test_rings_that_stay_as_they_are(self):
        cases = [
            ("far from the outline", [[2, 1], [2, 2], [3, 2], [3, 1], [2, 1]]),
            ("one point near it", [[1.004, 1.5], [2, 2], [2, 1], [1.004, 1.5]]),
            ("wholly beside it, an islet", [[1.004, 1.2], [1.006, 1.4], [1.008, 1.2], [1.004, 1.2]]),
        ]
        for what, ring in cases:
            with self.subTest(what):
                self.assertEqual(geodata.follow_outline(ring, self.BIG, 0.009), ring)


if __name__ == "__main__":
    unittest.main()
