#!/usr/bin/env bash
# Started the usual way (no video driver asked for) where no display can be
# reached, quorvel must not run on without a window: it ends start-up with
# the fatal report, the reason in it, the same in its log file, and status 1,
# within a few seconds.
#   startup_without_display.sh <quorvel> <work dir>
set -euo pipefail

quorvel=$1
work=$2
rm -rf "$work"
mkdir -p "$work"

# An X display number no server answers on.
unused_display() {
  local n
  for n in $(seq 90 399); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      echo ":$n"
      return
    fi
  done
  echo ":399"
}

fails=0
check() {
  local name=$1 display=$2 reason=$3
  local dir="$work/$name"
  mkdir -p "$dir/xdg/quorvel" "$dir/home"
  # Start-up runs up to the window: keep its settings and feeds to this test.
  cat >"$dir/xdg/quorvel/settings.json" <<'JSON'
{"sources": {"tesk": {"enabled": false}, "wolfx": {"enabled": false, "ws_urls": []},
             "p2pquake": {"enabled": false}, "fssn": {"enabled": false}, "pancakes": {"enabled": false},
             "stations": {"jma_enabled": false, "snet_enabled": false, "kma_enabled": false},
             "typhoon": {"enabled": false}}}
JSON
  local display_env=(-u DISPLAY)
  [ -n "$display" ] && display_env=(DISPLAY="$display")
  local status=0
  local start=$SECONDS
  env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "${display_env[@]}" XDG_RUNTIME_DIR="$dir/run" \
    XDG_CONFIG_HOME="$dir/xdg" HOME="$dir/home" SDL_AUDIODRIVER=dummy \
    timeout 30 "$quorvel" >"$dir/stdout" 2>"$dir/stderr" || status=$?
  local took=$((SECONDS - start))
  local expected=$'Quorvel: 启动失败：\nopen the window: '"$reason"
  local report
  report=$(sed -n '/^Quorvel: /,$p' "$dir/stderr")
  local log="$dir/xdg/quorvel/log.txt"
  if [ "$status" -ne 1 ]; then
    echo "FAIL $name: exit status $status, expected 1" >&2
    fails=1
  elif [ "$took" -gt 15 ]; then
    echo "FAIL $name: took $took s" >&2
    fails=1
  elif [[ "$report" != "$expected"* ]]; then
    echo "FAIL $name: the report lacks '$expected'" >&2
    fails=1
  elif ! grep -qF "ERROR quorvel: 启动失败：open the window: $reason" "$log"; then
    echo "FAIL $name: the log lacks the failure" >&2
    cat "$log" >&2 || true
    fails=1
  else
    echo "$name: status 1 after ${took}s: $(tr '\n' '|' <"$dir/stderr")"
    return
  fi
  cat "$dir/stdout" "$dir/stderr" >&2
}

check no_display "" "no display: DISPLAY is not set"
display=$(unused_display)
check dead_display "$display" "no display: no X server answers at DISPLAY=$display"
exit "$fails"
