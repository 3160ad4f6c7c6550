#!/usr/bin/env python3
"""Writes tesk_core/src/prefecture_cells.inc: for each of Japan's 47
prefectures (JIS X 0401 order) the quarter-degree cells its outline in
resources/geodata/regional/jp_pref.geo.json touches or covers.

The record rule reads how far an epicentre lies from the prefectures an
intensity flash was felt in; a quarter degree (about 25 km) is finer than
that rule needs and keeps the table near 2,000 cells.

Run from the project root: python3 tools/prefecture-cells/make_cells.py
"""
import json
import math
import pathlib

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


def main():
    root = pathlib.Path(__file__).resolve().parents[2]
    data = json.loads((root / "resources/geodata/regional/jp_pref.geo.json").read_text(encoding="utf-8"))
    by_name = {}
    for feature in data["features"]:
        props = feature["properties"]
        name = props.get("name_local") or ENGLISH.get(props.get("name") or "")
        if name not in NAMES:
            continue
        geometry = feature["geometry"]
        polygons = geometry["coordinates"] if geometry["type"] == "MultiPolygon" else [geometry["coordinates"]]
        by_name.setdefault(name, set()).update(cells_of(polygons))
    missing = [n for n in NAMES if n not in by_name]
    if missing:
        raise SystemExit(f"no outline for {missing}")
    lines = ["// Written by tools/prefecture-cells/make_cells.py from jp_pref.geo.json: do not edit.",
             "// {JIS code, latitude x 4, longitude x 4} of every quarter-degree cell a prefecture touches."]
    for code, name in enumerate(NAMES, start=1):
        cells = sorted(by_name[name])
        row = ", ".join(f"{{{code}, {lat}, {lon}}}" for lat, lon in cells)
        lines.append(f"// {name}\n{row},")
    (root / "tesk_core/src/prefecture_cells.inc").write_text("\n".join(lines) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
