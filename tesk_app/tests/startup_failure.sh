#!/usr/bin/env bash
# With no display the window cannot open: quorvel must say so on the error
# stream in its fatal-report form and exit with status 1.
#   startup_failure.sh <quorvel> <work dir>
set -euo pipefail

quorvel=$1
work=$2
rm -rf "$work"
mkdir -p "$work"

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
report=$(cat "$work/stderr")
if [[ "$report" != "$expected_head"* ]]; then
  echo "FAIL: unexpected report on the error stream:" >&2
  cat "$work/stderr" >&2
  exit 1
fi
echo "report: $(tr '\n' '|' <"$work/stderr")"
