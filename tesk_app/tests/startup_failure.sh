#!/usr/bin/env bash
# With no display the window cannot open: quorvel must say so on the error
# stream in its fatal-report form, with the reason, write the same to its
# log file and exit with status 1. Also when no video driver is asked for,
# where SDL would fall back to one that shows nothing.
#   startup_failure.sh <quorvel> <work dir>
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
# check <name> <reason the report gives> <env assignment>…
check() {
  local name=$1 reason=$2
  shift 2
  local dir="$work/$name"
  # Start-up runs up to the window: keep its settings and feeds to this test.
  mkdir -p "$dir/xdg/quorvel" "$dir/home"
  cat >"$dir/xdg/quorvel/settings.json" <<'JSON'
{"sources": {"tesk": {"enabled": false}, "wolfx": {"enabled": false, "ws_urls": []},
             "p2pquake": {"enabled": false}, "fssn": {"enabled": false}, "pancakes": {"enabled": false},
             "stations": {"jma_enabled": false, "snet_enabled": false, "kma_enabled": false},
             "typhoon": {"enabled": false}}}
JSON
  local status=0
  # A start under the sanitizers on a loaded machine takes many seconds; the
  # bound only keeps a hang from running for ever.
  env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER XDG_RUNTIME_DIR="$dir/run" \
    XDG_CONFIG_HOME="$dir/xdg" HOME="$dir/home" SDL_AUDIODRIVER=dummy "$@" \
    timeout 120 "$quorvel" >"$dir/stdout" 2>"$dir/stderr" || status=$?
  # The report: title, ": ", "启动失败：", a line break, then the error with
  # its causes, outermost first. The configuration loader speaks first on
  # the error stream (the settings file it merged); the report follows it.
  local expected=$'Quorvel: 启动失败：\nopen the window: '"$reason"
  local report
  report=$(sed -n '/^Quorvel: /,$p' "$dir/stderr")
  local log="$dir/xdg/quorvel/log.txt"
  if [ "$status" -ne 1 ]; then
    echo "FAIL $name: exit status $status, expected 1" >&2
  elif [[ "$report" != "$expected"* ]]; then
    echo "FAIL $name: the report does not begin with '$expected'" >&2
  elif ! grep -qF "ERROR quorvel: 启动失败：open the window: $reason" "$log"; then
    echo "FAIL $name: the log lacks the failure" >&2
    cat "$log" >&2 || true
  else
    echo "$name: status 1: $(tr '\n' '|' <"$dir/stderr")"
    return
  fi
  fails=1
  cat "$dir/stdout" "$dir/stderr" >&2
}

check x11_asked_for "initialise SDL video: " SDL_VIDEODRIVER=x11
check no_display "no display: DISPLAY is not set"
display=$(unused_display)
check dead_display "no display: no X server answers at DISPLAY=$display" DISPLAY="$display"

# An X server that lets in only clients with its cookie, which quorvel is not
# given: the report says the server refused, not that none answers.
cookie_file="$work/cookie"
xauth -q -f "$cookie_file" add :0 . "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
# The server picks a free display and writes its number once it accepts
# clients; the read waits for that (or for the server's end), bounded only
# against a hang.
exec {xvfb_out}< <(exec Xvfb -displayfd 1 -auth "$cookie_file" -nolisten tcp -screen 0 640x480x24 2>"$work/xvfb.log")
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
number=""
read -r -t 120 number <&"$xvfb_out" || true
if [ -z "$number" ]; then
  echo "FAIL refused_display: no X server could be started" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
refused=":$number"
check refused_display "no display: the X server at DISPLAY=$refused refused the connection" \
  DISPLAY="$refused" XAUTHORITY="$work/no-such-cookie-file"
exit "$fails"
