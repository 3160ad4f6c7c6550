#!/usr/bin/env python3
"""Makes the fault and tsunami coast files under resources/geodata from the reference data.

Inputs (../shared/data, see its README):
  faults/global_active_faults.geojson   GEM Global Active Faults (CC BY-SA 4.0)
  basemap/admin1-jpn.json               Natural Earth prefecture outlines
  tsunami/jma-forecast-areas.tsv        the 66 JMA tsunami forecast areas

Outputs:
  faults/global_active_faults.geojson   the fault traces, line geometries only,
                                        coordinates to five decimals
  japan_tsunami_coast.geojson           the Japanese coast cut into the forecast
                                        areas, one feature per area and
                                        prefecture, named exactly as the area

The coast: an edge of a prefecture outline that belongs to that prefecture
alone is coast (shared edges are land borders; the outlines share their
vertices exactly). Each coast vertex goes to the nearest anchor point of the
prefecture's table below, so an area's stretch of coast ends halfway between
its anchors and the next area's. This is an approximation at Natural Earth's
scale (1:10 million), good for colouring a notice's coast, not for planning.

Output is deterministic: rerunning the tool reproduces the files byte for byte.

usage: hazard_geodata.py [--data DIR] [--out DIR]
"""

import argparse
import collections
import json
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
DECIMALS = 5

# Per prefecture (English name of the outline file): the forecast areas of its
# coast, each with anchor points (longitude, latitude) placed on that stretch.
# A prefecture with one area needs no anchors.
AREAS = {
    "Hokkaido": {
        "オホーツク海沿岸": [(142.10, 45.45), (142.50, 45.00), (143.50, 44.20), (144.50, 43.95), (144.95, 44.12),
                          (145.20, 44.28)],
        "北海道太平洋沿岸東部": [(145.25, 44.05), (145.20, 43.70), (145.35, 43.50), (145.60, 43.35),
                            (144.50, 42.95), (143.60, 42.60), (143.35, 42.05)],
        "北海道太平洋沿岸中部": [(143.15, 42.00), (142.50, 42.30), (141.70, 42.55), (141.00, 42.35),
                            (140.75, 42.55)],
        "北海道太平洋沿岸西部": [(140.40, 42.50), (140.60, 42.10), (141.10, 41.80), (140.70, 41.75),
                            (140.35, 41.45)],
        "北海道日本海沿岸南部": [(140.00, 41.55), (139.95, 42.10), (140.10, 42.60), (140.50, 43.25),
                            (140.90, 43.20)],
        "北海道日本海沿岸北部": [(141.35, 43.30), (141.60, 43.90), (141.70, 44.50), (141.70, 45.00),
                            (141.75, 45.40), (141.20, 45.20)],
    },
    "Aomori": {
        "青森県日本海沿岸": [(139.95, 40.60), (140.25, 40.95), (140.33, 41.20)],
        "陸奥湾": [(140.62, 41.00), (140.75, 40.85), (140.95, 40.95), (141.15, 41.10), (141.20, 41.25),
                (140.85, 41.15)],
        "青森県太平洋沿岸": [(140.85, 41.45), (141.00, 41.52), (141.40, 41.45), (141.45, 41.10),
                      (141.40, 40.70), (141.55, 40.45)],
    },
    "Iwate": {"岩手県": []},
    "Miyagi": {"宮城県": []},
    "Akita": {"秋田県": []},
    "Yamagata": {"山形県": []},
    "Fukushima": {"福島県": []},
    "Ibaraki": {"茨城県": []},
    "Chiba": {
        "千葉県九十九里・外房": [(140.85, 35.70), (140.50, 35.50), (140.40, 35.20), (140.10, 35.00),
                           (139.95, 34.92)],
        "千葉県内房": [(139.83, 34.97), (139.82, 35.10), (139.82, 35.25)],
        "東京湾内湾": [(139.88, 35.38), (140.00, 35.50), (140.10, 35.60), (139.95, 35.68)],
    },
    "Tokyo": {
        "東京湾内湾": [(139.80, 35.60)],
        "伊豆諸島": [(139.40, 34.70), (139.50, 34.05), (139.80, 33.10), (139.76, 32.45), (140.30, 30.50)],
        "小笠原諸島": [(142.20, 27.00), (141.30, 24.80), (153.90, 24.30)],
    },
    "Kanagawa": {
        "東京湾内湾": [(139.70, 35.47), (139.65, 35.35), (139.72, 35.28)],
        "相模湾・三浦半島": [(139.70, 35.20), (139.62, 35.14), (139.60, 35.25), (139.40, 35.31), (139.15, 35.20)],
    },
    "Niigata": {
        "新潟県上中下越": [(139.40, 38.30), (139.05, 37.95), (138.60, 37.60), (138.00, 37.10), (139.22, 38.46)],
        "佐渡": [(138.40, 38.05)],
    },
    "Toyama": {"富山県": []},
    "Ishikawa": {
        "石川県能登": [(136.72, 37.00), (136.90, 37.35), (137.30, 37.45), (137.00, 37.10)],
        "石川県加賀": [(136.65, 36.70), (136.40, 36.40)],
    },
    "Fukui": {"福井県": []},
    "Shizuoka": {"静岡県": []},
    "Aichi": {
        "愛知県外海": [(137.10, 34.60), (137.35, 34.64)],
        "伊勢・三河湾": [(137.10, 34.70), (137.30, 34.75), (136.85, 34.80), (136.90, 35.00), (136.80, 35.05)],
    },
    "Mie": {
        "伊勢・三河湾": [(136.60, 34.90), (136.55, 34.60), (136.75, 34.50)],
        "三重県南部": [(136.90, 34.35), (136.60, 34.25), (136.30, 34.10), (136.10, 33.80)],
    },
    "Kyoto": {"京都府": []},
    "Osaka": {"大阪府": []},
    "Hyōgo": {
        "兵庫県北部": [(134.80, 35.65), (134.40, 35.65)],
        "兵庫県瀬戸内海沿岸": [(135.20, 34.68), (134.70, 34.78), (134.40, 34.75), (134.95, 34.55),
                          (134.90, 34.45)],
        "淡路島南部": [(134.80, 34.22), (134.70, 34.30), (134.95, 34.30)],
    },
    "Wakayama": {"和歌山県": []},
    "Tottori": {"鳥取県": []},
    "Shimane": {
        "島根県出雲・石見": [(133.00, 35.55), (132.50, 35.20), (132.00, 34.85)],
        "隠岐": [(133.20, 36.20)],
    },
    "Okayama": {"岡山県": []},
    "Hiroshima": {"広島県": []},
    "Tokushima": {"徳島県": []},
    "Kagawa": {"香川県": []},
    "Ehime": {
        "愛媛県宇和海沿岸": [(132.40, 33.35), (132.50, 33.20), (132.55, 33.00), (132.20, 33.38)],
        "愛媛県瀬戸内海沿岸": [(132.36, 33.49), (132.70, 33.85), (133.00, 33.95), (133.50, 34.00)],
    },
    "Kochi": {"高知県": []},
    "Yamaguchi": {
        "山口県日本海沿岸": [(131.40, 34.42), (131.00, 34.30), (130.90, 34.10)],
        "山口県瀬戸内海沿岸": [(131.00, 33.95), (131.50, 34.00), (131.80, 33.95), (132.00, 34.00)],
    },
    "Fukuoka": {
        "福岡県日本海沿岸": [(130.30, 33.60), (130.50, 33.85), (130.80, 33.92)],
        "福岡県瀬戸内海沿岸": [(131.00, 33.85), (131.05, 33.70), (131.15, 33.60)],
        "有明・八代海": [(130.40, 33.10), (130.40, 33.20)],
    },
    "Saga": {
        "佐賀県北部": [(129.95, 33.45), (129.85, 33.40)],
        "有明・八代海": [(130.25, 33.15), (130.10, 33.05)],
    },
    "Nagasaki": {
        "長崎県西方": [(130.05, 32.72), (129.85, 32.75), (129.70, 33.10), (128.80, 32.70), (129.50, 33.30)],
        "壱岐・対馬": [(129.70, 33.78), (129.30, 34.40)],
        "有明・八代海": [(130.35, 32.75), (130.15, 32.85), (130.30, 32.62)],
    },
    "Kumamoto": {
        "熊本県天草灘沿岸": [(130.00, 32.45), (130.05, 32.20)],
        "有明・八代海": [(130.50, 32.90), (130.55, 32.50), (130.40, 32.25), (130.25, 32.40), (130.35, 32.60)],
    },
    "Oita": {
        "大分県瀬戸内海沿岸": [(131.20, 33.60), (131.65, 33.55), (131.50, 33.30), (131.70, 33.25)],
        "大分県豊後水道沿岸": [(131.88, 33.18), (131.95, 33.00), (131.90, 32.80)],
    },
    "Miyazaki": {"宮崎県": []},
    "Kagoshima": {
        "鹿児島県東部": [(130.60, 31.50), (130.70, 31.30), (130.85, 31.00), (131.10, 31.40)],
        "鹿児島県西部": [(130.20, 31.70), (130.30, 31.35), (130.40, 31.25), (130.30, 32.00), (129.80, 31.80)],
        "種子島・屋久島地方": [(131.00, 30.60), (130.50, 30.35), (130.20, 30.45)],
        "奄美群島・トカラ列島": [(129.90, 29.90), (129.50, 29.50), (129.20, 29.15)],
    },
    # The outline file counts the Amami islands to Okinawa.
    "Okinawa": {
        "沖縄本島地方": [(127.80, 26.50), (127.30, 26.20), (126.80, 26.35)],
        "大東島地方": [(131.25, 25.85), (131.30, 25.93)],
        "宮古島・八重山地方": [(125.30, 24.80), (124.20, 24.40), (123.80, 24.30), (123.00, 24.45), (123.60, 25.75)],
        "奄美群島・トカラ列島": [(128.60, 27.40), (129.00, 27.80), (129.40, 28.30)],
    },
}


def default_data_dir():
    for candidate in (os.path.join(ROOT, "..", "shared", "data"), os.path.join(ROOT, "..", "..", "shared", "data")):
        if os.path.isdir(os.path.join(candidate, "faults")):
            return os.path.normpath(candidate)
    return os.path.normpath(os.path.join(ROOT, "..", "shared", "data"))


def rounded(v):
    r = round(float(v), DECIMALS)
    return 0.0 if r == 0 else r


def dump(obj):
    return json.dumps(obj, ensure_ascii=False, separators=(",", ":"), allow_nan=False) + "\n"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    os.replace(tmp, path)


def read_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


# ---- faults ---------------------------------------------------------------


def fault_lines(geometry):
    if not geometry:
        return []
    if geometry.get("type") == "LineString":
        return [geometry["coordinates"]]
    if geometry.get("type") == "MultiLineString":
        return list(geometry["coordinates"])
    return []


def faults_geojson(source):
    features = []
    for f in source["features"]:
        lines = []
        for line in fault_lines(f.get("geometry")):
            pts = [[rounded(p[0]), rounded(p[1])] for p in line if len(p) >= 2]
            if len(pts) >= 2:
                lines.append(pts)
        if lines:
            features.append({"type": "Feature", "geometry": {"type": "MultiLineString", "coordinates": lines}})
    return {"type": "FeatureCollection", "features": features}


# ---- tsunami coast --------------------------------------------------------


def outline_rings(geometry):
    polygons = geometry["coordinates"] if geometry["type"] == "MultiPolygon" else [geometry["coordinates"]]
    for polygon in polygons:
        for ring in polygon:
            pts = [(rounded(x), rounded(y)) for x, y in ring]
            if len(pts) >= 2 and pts[0] == pts[-1]:
                pts = pts[:-1]
            if len(pts) >= 3:
                yield pts


def coast_runs(ring, is_coast):
    """The ring's coast as open polylines, in ring order."""
    n = len(ring)
    flags = [is_coast(ring[i], ring[(i + 1) % n]) for i in range(n)]
    if all(flags):
        return [ring + [ring[0]]]
    if not any(flags):
        return []
    start = next(i for i in range(n) if not flags[i])  # begin after a land edge
    runs, run = [], []
    for k in range(1, n + 1):
        i = (start + k) % n
        if flags[i]:
            if not run:
                run.append(ring[i])
            run.append(ring[(i + 1) % n])
        elif run:
            runs.append(run)
            run = []
    if run:
        runs.append(run)
    return runs


def nearest_area(point, anchors):
    lon, lat = point
    k = math.cos(math.radians(lat))
    best, best_d = None, None
    for area, (alon, alat) in anchors:
        d = ((lon - alon) * k) ** 2 + (lat - alat) ** 2
        if best_d is None or d < best_d:
            best, best_d = area, d
    return best


def split_by_area(run, table):
    """Pieces (area, polyline); neighbouring pieces share their boundary vertex."""
    if len(table) == 1:
        return [(next(iter(table)), run)]
    anchors = [(area, a) for area, points in table.items() for a in points]
    areas = [nearest_area(p, anchors) for p in run]
    pieces, start = [], 0
    for i in range(1, len(run)):
        if areas[i] != areas[start]:
            # The edge into the next area closes this piece.
            pieces.append((areas[start], run[start:i + 1]))
            start = i
    if len(run) - start >= 2:
        pieces.append((areas[start], run[start:]))
    return pieces


def read_forecast_areas(path):
    with open(path, encoding="utf-8") as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    return [(code, name) for code, name in rows[1:]]


def tsunami_coast(prefectures, areas):
    codes = {name: code for code, name in areas}
    edges = collections.Counter()
    features = [f for f in prefectures["features"] if f["properties"].get("name")]
    for f in features:
        for ring in outline_rings(f["geometry"]):
            for i in range(len(ring)):
                a, b = ring[i], ring[(i + 1) % len(ring)]
                edges[(min(a, b), max(a, b))] += 1

    def is_coast(a, b):
        return edges[(min(a, b), max(a, b))] == 1

    lines = collections.defaultdict(list)  # (area, prefecture) -> polylines
    for f in features:
        pref = f["properties"]["name"]
        table = AREAS.get(pref)
        if table is None:
            continue
        for name in table:
            if name not in codes:
                raise SystemExit("unknown forecast area %r in the table of %s" % (name, pref))
        for ring in outline_rings(f["geometry"]):
            for run in coast_runs(ring, is_coast):
                for area, piece in split_by_area(run, table):
                    if len(piece) >= 2:
                        lines[(area, pref)].append([[x, y] for x, y in piece])
    missing = [name for _, name in areas if not any(area == name for area, _ in lines)]
    if missing:
        raise SystemExit("forecast areas without coast: " + ", ".join(missing))
    order = sorted(lines, key=lambda k: (codes[k[0]], k[1]))
    out = []
    for area, pref in order:
        out.append({"type": "Feature",
                    "properties": {"name": area, "code": codes[area], "prefecture": pref},
                    "geometry": {"type": "MultiLineString", "coordinates": lines[(area, pref)]}})
    return {"type": "FeatureCollection", "features": out}


def build(data_dir):
    faults = read_json(os.path.join(data_dir, "faults", "global_active_faults.geojson"))
    prefectures = read_json(os.path.join(data_dir, "basemap", "admin1-jpn.json"))
    areas = read_forecast_areas(os.path.join(data_dir, "tsunami", "jma-forecast-areas.tsv"))
    return {
        "faults/global_active_faults.geojson": dump(faults_geojson(faults)),
        "japan_tsunami_coast.geojson": dump(tsunami_coast(prefectures, areas)),
    }


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", default=default_data_dir(), help="reference data folder")
    parser.add_argument("--out", default=os.path.join(ROOT, "resources", "geodata"), help="geodata folder to write")
    args = parser.parse_args(argv)
    for rel, text in build(args.data).items():
        write(os.path.join(args.out, rel), text)
        print("wrote", rel)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
