#!/usr/bin/env bash
# What the configuration loader reports before logging starts must reach the
# log as well, not only the error stream a desktop user never sees: a
# settings file that was refused and could not be kept aside, and a per-user
# folder that cannot be entered. Each run ends at the window (no display).
#   config_notices.sh <quorvel> <work dir>
set -euo pipefail

quorvel=$1
work=$2
rm -rf "$work"
mkdir -p "$work"

resources=$(cd "$(dirname "$0")/../../resources" && pwd)
root="$work/root"
mkdir -p "$root/config"
for d in media icon geodata; do ln -s "$resources/$d" "$root/$d"; done
# Every feed off, so that no run reaches for the network.
sed -E '1,/^\[filters\]/ s/^(enabled|jma_enabled|kma_enabled|station_enabled) = true/\1 = false/' \
  "$resources/config/default.toml" >"$root/config/default.toml"

run() {  # <case> [resource root]
  local status=0
  mkdir -p "$work/$1/home"
  env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy QUORVEL_ROOT="${2:-$root}" \
    XDG_CONFIG_HOME="$work/$1/xdg" HOME="$work/$1/home" \
    "$quorvel" >"$work/$1/stdout" 2>"$work/$1/stderr" || status=$?
  if [ "$status" -ne 1 ]; then
    echo "FAIL ($1): exit status $status, expected 1" >&2
    cat "$work/$1/stderr" >&2
    exit 1
  fi
}

expect() {  # <case> <file> <text>
  if ! grep -qF -- "$3" "$2"; then
    echo "FAIL ($1): $2 lacks: $3" >&2
    echo "--- $2:" >&2
    cat "$2" >&2 || true
    exit 1
  fi
}

# Every line of a log file is one event: its time, level and module first.
one_line_each() {  # <case> <file>
  local stray
  stray=$(sed '1s/^\xEF\xBB\xBF//' "$2" |
    LC_ALL=C grep -Evn '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} (TRACE|DEBUG| INFO| WARN|ERROR) [A-Za-z0-9_:]+: ' ||
    true)
  if [ -n "$stray" ]; then
    echo "FAIL ($1): lines of $2 without time, level and module:" >&2
    echo "$stray" >&2
    exit 1
  fi
}

# A settings file that is refused, with a folder where its copy would go.
user="$work/refused/xdg/quorvel"
mkdir -p "$user/settings.json.invalid"
printf '%s' '{"ui": {"theme": 3}}' >"$user/settings.json"
run refused
expect refused "$work/refused/stderr" "用户配置无效，已忽略 $user/settings.json"
expect refused "$user/log.txt" " WARN tesk_config::layering: 用户配置无效，已忽略 $user/settings.json"
expect refused "$work/refused/stderr" "本次运行不会改写 $user/settings.json"
expect refused "$user/log.txt" " WARN tesk_config::layering: 本次运行不会改写 $user/settings.json"
if [ "$(cat "$user/settings.json")" != '{"ui": {"theme": 3}}' ]; then
  echo "FAIL (refused): settings.json changed" >&2
  exit 1
fi

# A per-user folder that cannot be entered (a file holds its name): the log
# falls back to the resource root.
mkdir -p "$work/shut/xdg"
printf 'a file' >"$work/shut/xdg/quorvel"
run shut
line="无法进入用户配置目录 $work/shut/xdg/quorvel: Not a directory"
expect shut "$work/shut/stderr" "$line"
expect shut "$root/logs/log.txt" " WARN tesk_config::layering: $line"
# A legacy settings file that cannot be read: the next one is tried.
legacy="$work/legacy/xdg/tesk-project"
mkdir -p "$legacy"
printf '[ui]\ntheme = 3\n' >"$legacy/config.toml"
run legacy
line="旧配置无法读取 $legacy/config.toml: TOML overlay → AppConfig: "
expect legacy "$work/legacy/stderr" "$line"
expect legacy "$work/legacy/xdg/quorvel/log.txt" " WARN tesk_config::layering: $line"

# A base file that cannot be read: the built-in settings, with every feed
# switched off by the user's settings.
broken="$work/broken-root"
mkdir -p "$broken/config"
for d in media icon geodata; do ln -s "$resources/$d" "$broken/$d"; done
printf 'not = [toml\n' >"$broken/config/default.toml"
user="$work/base/xdg/quorvel"
mkdir -p "$user"
cat >"$user/settings.json" <<'JSON'
{"sources": {"tesk": {"enabled": false}, "wolfx": {"enabled": false, "ws_urls": []},
             "p2pquake": {"enabled": false}, "fssn": {"enabled": false}, "pancakes": {"enabled": false},
             "stations": {"jma_enabled": false, "snet_enabled": false, "kma_enabled": false},
             "typhoon": {"enabled": false}}}
JSON
run base "$broken"
line="使用内置默认配置（未能读 $broken/config/default.toml: "
expect base "$work/base/stderr" "$line"
expect base "$user/log.txt" " WARN tesk_config::layering: $line"
# The TOML error quotes the line it found, below the message: in the log it
# stays on the event's line.
expect base "$user/log.txt" "TOML parse error at line 1, column"
one_line_each base "$user/log.txt"
echo "config notices: in the log and on the error stream"
