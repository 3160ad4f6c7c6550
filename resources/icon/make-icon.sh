#!/usr/bin/env bash
# Draws the application icon quorvel.png (256 x 256, 8-bit RGBA) with
# ImageMagick: a night-blue tile, the P and S wave fronts spreading from an
# epicentre, and a seismogram trace across them. The output is reproducible
# (no time stamps, no metadata), so re-running it leaves git clean.
set -euo pipefail
cd "$(dirname "$0")"

# Seismogram: calm, a sharp burst, then a decaying tail.
trace="M 24,176"
x=24
for y in 176 176 175 177 176 168 190 150 204 138 214 146 200 160 190 168 183 172 179 174 177 175 176; do
  x=$((x + 9)); trace+=" L ${x},${y}"
done
trace+=" L 232,176"

convert -size 256x256 xc:none \
  -fill '#0f1b2d' -stroke none -draw "roundrectangle 8,8 247,247 44,44" \
  -fill none -stroke '#f59e0b' -strokewidth 10 -draw "circle 128,112 128,40" \
  -stroke '#ef4444' -strokewidth 10 -draw "circle 128,112 128,76" \
  -fill '#ef4444' -stroke '#ffffff' -strokewidth 5 -draw "circle 128,112 128,96" \
  -fill none -stroke '#e5e7eb' -strokewidth 7 -draw "stroke-linejoin round" -draw "stroke-linecap round" -draw "path '${trace}'" \
  -strip -define png:color-type=6 -define png:bit-depth=8 \
  -define png:exclude-chunks=date,time,tIME \
  PNG32:quorvel.png
