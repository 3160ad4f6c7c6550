#!/usr/bin/env bash
# With no display the window cannot open: quorvel must say so on the error
# stream in its fatal-report form and exit with status 1.
#   startup_failure.sh <quorvel> <work dir>
set -euo pipefail

quorvel=$1
work=$2
rm -rf "$work"
mkdir -p "$work"

# Start-up runs up to the window: keep its settings and feeds to this test.
export XDG_CONFIG_HOME="$work/xdg"
export HOME="$work/home"
mkdir -p "$XDG_CONFIG_HOME/quorvel" "$HOME"
cat >"$XDG_CONFIG_HOME/quorvel/settings.json" <<'JSON'
{"sources": {"tesk": {"enabled": false}, "wolfx": {"enabled": false, "ws_urls": []},
             "p2pquake": {"enabled": false}, "fssn": {"enabled": false}, "pancakes": {"enabled": false},
             "stations": {"jma_enabled": false, "snet_enabled": false, "kma_enabled": false},
             "typhoon": {"enabled": false}}}
JSON

status=0
env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy \
  "$quorvel" >"$work/stdout" 2>"$work/stderr" || status=$?

if [ "$status" -ne 1 ]; then
  echo "FAIL: exit status $status, expected 1" >&2
  cat "$work/stdout" "$work/stderr" >&2
  exit 1
fi
# The report: title, ": ", "启动失败：", a line break, then the error with
# its causes, outermost first.
expected_head=$'Quorvel: 启动失败：\nopen the window: initialise SDL video: '
# The configuration loader speaks first on the error stream (the settings
# file it merged); the report follows it.
report=$(sed -n '/^Quorvel: /,$p' "$work/stderr")
if [[ "$report" != "$expected_head"* ]]; then
  echo "FAIL: unexpected report on the error stream:" >&2
  cat "$work/stderr" >&2
  exit 1
fi
echo "report: $(tr '\n' '|' <"$work/stderr")"
