#!/usr/bin/env python3
"""Writes the prefecture tables tesk_core/src/prefecture.cpp compiles in:

  prefecture_names.inc  Japan's 47 prefecture names in JIS X 0401 order (the
                        one list of them: the program reads a code's name and
                        a name's code from it)
  prefecture_cells.inc  for each prefecture the quarter-degree cells its
                        outline in resources/geodata/regional/jp_pref.geo.json
                        touches or covers

The record rule reads how far an epicentre lies from the prefectures an
intensity flash was felt in; a quarter degree (about 25 km) is finer than
that rule needs and keeps the table near 2,000 cells.

Run from the project root: python3 tools/prefecture-cells/make_cells.py
"""
import json
import math
import pathlib

ROOT = pathlib.Path(__file__).resolve().parents[2]

NAMES = [
    "北海道", "青森県", "岩手県", "宮城県", "秋田県", "山形県", "福島県", "茨城県", "栃木県", "群馬県",
    "埼玉県", "千葉県", "東京都", "神奈川県", "新潟県", "富山県", "石川県", "福井県", "山梨県", "長野県",
    "岐阜県", "静岡県", "愛知県", "三重県", "滋賀県", "京都府", "大阪府", "兵庫県", "奈良県", "和歌山県",
    "鳥取県", "島根県", "岡山県", "広島県", "山口県", "徳島県", "香川県", "愛媛県", "高知県", "福岡県",
    "佐賀県", "長崎県", "熊本県", "大分県", "宮崎県", "鹿児島県", "沖縄県",
]
# The outline file leaves one local name out.
ENGLISH = {"Shizuoka": "静岡県"}
STEP = 4  # cells per degree

# Islands the outline file puts under the wrong prefecture or under none (its
# "minor island" feature): each piece whose outer ring's box centre lies in a
# box here (west, south, east, north) is its prefecture's. A flash felt on an
# island must reach an epicentre beside it, however far the island lies from
# the prefecture's main coast.
ISLANDS = [
    ((128.35, 26.95, 130.10, 28.60), "鹿児島県", "the Amami islands, Yoron to Kikai (filed under Okinawa)"),
    ((128.30, 31.95, 128.45, 32.10), "長崎県", "男女群島"),
    ((139.50, 39.15, 139.60, 39.25), "山形県", "飛島"),
    ((132.45, 32.70, 132.55, 32.85), "高知県", "沖の島, 鵜来島"),
    ((133.50, 34.10, 133.57, 34.16), "香川県", "伊吹島"),
    ((133.18, 34.23, 133.25, 34.30), "愛媛県", "弓削島"),
    ((134.98, 34.26, 135.07, 34.31), "和歌山県", "友ヶ島"),
    ((133.41, 34.32, 133.47, 34.36), "広島県", "走島"),
    ((133.50, 34.34, 133.60, 34.41), "岡山県", "真鍋島, 白石島, 北木島"),
]


def inside(ring, x, y):
    hit = False
    for (x1, y1), (x2, y2) in zip(ring, ring[1:] + ring[:1]):
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            hit = not hit
    return hit


def cells_of(polygons):
    cells = set()
    for polygon in polygons:
        outer, holes = polygon[0], polygon[1:]
        for ring in polygon:
            for x, y in ring:
                cells.add((round(y * STEP), round(x * STEP)))
        xs = [x for x, _ in outer]
        ys = [y for _, y in outer]
        for lat4 in range(math.floor(min(ys) * STEP), math.ceil(max(ys) * STEP) + 1):
            for lon4 in range(math.floor(min(xs) * STEP), math.ceil(max(xs) * STEP) + 1):
                x, y = lon4 / STEP, lat4 / STEP
                if inside(outer, x, y) and not any(inside(h, x, y) for h in holes):
                    cells.add((lat4, lon4))
    return cells


def box_centre(polygon):
    xs = [x for x, _ in polygon[0]]
    ys = [y for _, y in polygon[0]]
    return (min(xs) + max(xs)) / 2, (min(ys) + max(ys)) / 2


def island_owner(polygon, used):
    x, y = box_centre(polygon)
    for i, ((west, south, east, north), name, _) in enumerate(ISLANDS):
        if west <= x <= east and south <= y <= north:
            used.add(i)
            return name
    return None


def build():
    """{path under the project root: text} of the two tables."""
    data = json.loads((ROOT / "resources/geodata/regional/jp_pref.geo.json").read_text(encoding="utf-8"))
    by_name = {}
    used = set()
    for feature in data["features"]:
        props = feature["properties"]
        name = props.get("name_local") or ENGLISH.get(props.get("name") or "")
        if name is not None and name not in NAMES:
            continue
        geometry = feature["geometry"]
        polygons = geometry["coordinates"] if geometry["type"] == "MultiPolygon" else [geometry["coordinates"]]
        for polygon in polygons:
            owner = island_owner(polygon, used) or name
            if owner is None:
                x, y = box_centre(polygon)
                raise SystemExit(f"an island at {y:.3f} N {x:.3f} E has no prefecture: add it to ISLANDS")
            by_name.setdefault(owner, set()).update(cells_of([polygon]))
    missing = [n for n in NAMES if n not in by_name]
    if missing:
        raise SystemExit(f"no outline for {missing}")
    stale = [ISLANDS[i][2] for i in range(len(ISLANDS)) if i not in used]
    if stale:
        raise SystemExit(f"no piece of the outline lies in the box of {stale}")
    names = ["// Written by tools/prefecture-cells/make_cells.py: do not edit.",
             "// Japan's prefectures in JIS X 0401 order: code n names entry n - 1."]
    names += [f'"{name}",' for name in NAMES]
    lines = ["// Written by tools/prefecture-cells/make_cells.py from jp_pref.geo.json: do not edit.",
             "// {JIS code, latitude x 4, longitude x 4} of every quarter-degree cell a prefecture touches."]
    for code, name in enumerate(NAMES, start=1):
        cells = sorted(by_name[name])
        row = ", ".join(f"{{{code}, {lat}, {lon}}}" for lat, lon in cells)
        lines.append(f"// {name}\n{row},")
    return {"tesk_core/src/prefecture_names.inc": "\n".join(names) + "\n",
            "tesk_core/src/prefecture_cells.inc": "\n".join(lines) + "\n"}


def main():
    for path, text in build().items():
        (ROOT / path).write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
