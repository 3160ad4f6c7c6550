#!/usr/bin/env bash
# Starts quorvel on an X server, waits for its window and its first frame,
# checks that the screen shows something, closes it (SIGTERM, SIGINT, or the
# window manager's close request) and expects exit status 0 with no sanitizer
# report. Runs on the X server of $DISPLAY, one of its own under ctest.
#   with-own-display window_smoke.sh <quorvel> <work dir> <lsan suppressions> <sigterm|sigint|wm-close> [<dri driver to preload>]
set -euo pipefail

quorvel=$1
work=$2
lsan_supp=$3
close_by=$4
dri=${5:-}
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
mkdir -p "$work"
log="$work/quorvel.log"
shot="$work/screen.png"

fail() {
  echo "FAIL: $*" >&2
  if [ -f "$log" ]; then
    echo "--- quorvel output ---" >&2
    cat "$log" >&2
  fi
  exit 1
}

pids_to_stop=()
cleanup() {
  for p in "${pids_to_stop[@]}"; do kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

[ -n "${DISPLAY:-}" ] || fail "no DISPLAY: run under scripts/with-own-display"
unset WAYLAND_DISPLAY

export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
# A settings file of the test's own, never the developer's: it asks for a
# width below the minimum, a place and a language, which the window must show,
# and switches every feed off so that nothing leaves this machine.
export XDG_CONFIG_HOME="$work/xdg"
export HOME="$work/home"
unset XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME
mkdir -p "$XDG_CONFIG_HOME/quorvel" "$HOME"
cat >"$XDG_CONFIG_HOME/quorvel/settings.json" <<'JSON'
{"window": {"width": 0, "height": 600, "x": 40, "y": 30}, "ui": {"language": "en"},
 "log": {"console": true},
 "sources": {"tesk": {"enabled": false}, "wolfx": {"enabled": false, "ws_urls": []},
             "p2pquake": {"enabled": false}, "fssn": {"enabled": false}, "pancakes": {"enabled": false},
             "stations": {"jma_enabled": false, "snet_enabled": false, "kma_enabled": false},
             "typhoon": {"enabled": false}}}
JSON
# Mesa's software driver is unloaded at exit, which leaves the leak checker
# unable to name its leaks; keeping it loaded lets the suppressions match it.
export LSAN_OPTIONS="suppressions=$lsan_supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
preload=()
if [ -n "$dri" ] && [ -f "$dri" ]; then
  preload=(env "LD_PRELOAD=$dri${LD_PRELOAD:+:$LD_PRELOAD}")
fi

"${preload[@]}" "$quorvel" >"$log" 2>&1 &
pid=$!
pids_to_stop+=($pid)

# Generous waits: a sanitizer build on a busy machine can take many seconds.
wid=$(/usr/bin/python3 "$here/../../scripts/x_window.py" --name '^Quorvel' --pid "$pid" --timeout 60 2>"$work/wait.err") ||
  fail "$(cat "$work/wait.err")"
for _ in $(seq 1200); do
  grep -q "first frame presented" "$log" && break
  kill -0 "$pid" 2>/dev/null || fail "quorvel ended before its first frame"
  sleep 0.05
done
grep -q "first frame presented" "$log" || fail "no frame presented within 60 s"

geometry=$(xdotool getwindowgeometry "$wid") || fail "no geometry for window $wid"
grep -q 'Geometry: 640x600' <<<"$geometry" || fail "window not at its clamped configured size: $geometry"
grep -q 'Position: 40,30' <<<"$geometry" || fail "window not at its configured place: $geometry"
title=$(xdotool getwindowname "$wid")
[ "$title" = "Quorvel · Vozuv Iziduzu  [Beta] v1.5.1" ] || fail "window title '$title'"

import -window root "$shot" || fail "screenshot failed"
colours=$(convert "$shot" -format %k info:)
brightest=$(convert "$shot" -colorspace Gray -format '%[fx:round(maxima*255)]' info:)
# A blank screen has one or two colours; anti-aliased text brings dozens.
[ "$colours" -ge 16 ] || fail "screen looks blank ($colours colours)"
[ "$brightest" -ge 128 ] || fail "no bright text on screen (brightest grey $brightest)"

case "$close_by" in
  sigterm) kill -TERM "$pid" ;;
  sigint) kill -INT "$pid" ;;
  wm-close) /usr/bin/python3 "$here/support/wm_close.py" "$wid" || fail "close request not sent" ;;
  *) fail "unknown close method $close_by" ;;
esac
for _ in $(seq 400); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
kill -0 "$pid" 2>/dev/null && fail "quorvel still running 20 s after $close_by"
status=0
wait "$pid" || status=$?
pids_to_stop=("${pids_to_stop[@]/$pid/}")

if grep -Eq 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:|SUMMARY: (Address|Undefined|Leak)' "$log"; then
  fail "sanitizer report"
fi
[ "$status" -eq 0 ] || fail "exit status $status after $close_by"
echo "window $wid, $colours colours, exit 0 after $close_by"
