#!/usr/bin/env bash
# Draws the start-up splash background splash.png (1024 x 597, 8-bit RGB)
# with ImageMagick from plain shapes: a night-blue gradient, a faint
# latitude/longitude grid and the rings of a wave front spreading from an
# epicentre off to the right. Reproducible (no time stamps, no metadata), so
# re-running it leaves git clean.
set -euo pipefail
cd "$(dirname "$0")"

grid=""
for x in $(seq 0 64 1024); do grid+=" line ${x},0 ${x},597"; done
for y in $(seq 0 64 597); do grid+=" line 0,${y} 1024,${y}"; done

rings=""
for r in 60 130 210 300 400 510; do rings+=" circle 760,300 $((760 + r)),300"; done

convert -size 1024x597 gradient:'#16263d-#070b12' \
  -fill none -stroke '#ffffff14' -strokewidth 1 -draw "${grid}" \
  -stroke '#f59e0b38' -strokewidth 3 -draw "${rings}" \
  -fill '#ef444480' -stroke '#ffffff60' -strokewidth 2 -draw "circle 760,300 760,288" \
  -alpha off -strip -define png:color-type=2 -define png:bit-depth=8 \
  -define png:exclude-chunks=date,time,tIME \
  PNG24:splash.png
