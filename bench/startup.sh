#!/usr/bin/env bash
# Start-up and idle cost of the quorvel window under Xvfb:
#   - process start to first frame presented, median of N runs (default 5),
#     and the processor time spent until then, by all threads and by the main
#     thread alone: the main thread carries the path to the first frame, so
#     its processor time is what the wall time comes down to on an idle
#     machine, and a busy machine disturbs it far less;
#   - peak resident memory (VmHWM) of the last run;
#   - processor time of the idle window over 10 s, in % of one core;
#   - process start to the "logging ready" line, median of the runs.
# Use the release build: bench/startup.sh [quorvel binary] [runs]
# With STARTUP_LOG_MB=N every run finds a log.txt of N MiB of log lines left
# from before (start-up with a log file that has grown for weeks).
set -euo pipefail
cd "$(dirname "$0")/.."

quorvel=${1:-build/release/tesk_app/quorvel}
runs=${2:-5}
idle_s=10
[ -x "$quorvel" ] || { echo "no executable $quorvel (cmake --preset release && cmake --build build/release)" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp -noreset 5>"$work/display" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
  export DISPLAY=":$(head -n1 "$work/display")"
fi
unset WAYLAND_DISPLAY
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
# The built-in settings, not whatever window the developer last left, with
# every feed on but pointed at a closed port of this machine: each subsystem
# starts as it would, and nothing leaves the machine. The console carries the
# "first frame presented" line this script waits for. A home of its own as
# well: nothing the program, its fonts or the OpenGL driver keep per user
# (settings, window memory, log, caches) lands in the developer's folders.
export HOME="$work/home"
export XDG_CONFIG_HOME="$work/xdg"
unset XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME
mkdir -p "$XDG_CONFIG_HOME/quorvel" "$HOME"
closed="127.0.0.1:9"
cat >"$XDG_CONFIG_HOME/quorvel/settings.json" <<JSON
{"log": {"console": true},
 "map": {"tile_base": "http://$closed"},
 "sources": {
  "tesk": {"enabled": true, "ws_url": "ws://$closed/all", "station_ws_url": "ws://$closed/kmoni",
           "refresh_token": "qvrt_startupbench0000"},
  "wolfx": {"enabled": true, "ws_urls": ["ws://$closed/all_eew"], "http_eqlist": "http://$closed/cenc_eqlist.json"},
  "p2pquake": {"enabled": true, "http_history": "http://$closed/v2/history", "ws_url": "ws://$closed/v2/ws"},
  "fssn": {"enabled": true, "ws_url": "ws://$closed/fssn"},
  "pancakes": {"enabled": true, "base_url": "http://$closed", "ws_url": "ws://$closed"},
  "stations": {"jma_enabled": true, "jma_tesk_ws": "ws://$closed/kmoni", "snet_enabled": true,
               "snet_tesk_ws": "ws://$closed/s-net", "kma_enabled": true, "kma_tesk_ws": "ws://$closed/kma-station"},
  "typhoon": {"enabled": true, "url": "http://$closed/typhoon.php"}}}
JSON

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
main_ticks() { awk '{print $14 + $15}' "/proc/$1/task/$1/stat"; }

log_mb=${STARTUP_LOG_MB:-0}
if [ "$log_mb" -gt 0 ]; then
  line="2026-01-01 00:00:00.000  WARN tesk_net::sources::p2pquake: p2p fetch failed error=\"Could not resolve host\"\n"
  awk -v n=$((log_mb * 1024 * 1024)) -v l="$line" 'BEGIN { printf "\xef\xbb\xbf"; for (s = 3; s < n; s += length(l)) printf "%s", l }' \
    >"$work/old-log.txt"
fi

startups=()
readies=()
cpus=()
mains=()
for run in $(seq "$runs"); do
  if [ "$log_mb" -gt 0 ]; then
    rm -f "$XDG_CONFIG_HOME"/quorvel/log.*
    cp "$work/old-log.txt" "$XDG_CONFIG_HOME/quorvel/log.txt"
  fi
  fifo="$work/out$run"
  mkfifo "$fifo"
  t0=$(date +%s%N)
  "$quorvel" >"$fifo" 2>&1 &
  pid=$!
  exec 3<"$fifo"
  t1=
  while IFS= read -r -u 3 line; do
    if [[ "$line" == *"logging ready"* ]]; then
      readies+=($(( ($(date +%s%N) - t0) / 1000000 )))
    fi
    if [[ "$line" == *"first frame presented"* ]]; then
      t1=$(date +%s%N)
      cpus+=($(( $(cpu_ticks "$pid") * 1000 / ticks )))
      mains+=($(( $(main_ticks "$pid") * 1000 / ticks )))
      break
    fi
  done
  cat <&3 >/dev/null &  # keep draining so the program never blocks on its output
  drain=$!
  [ -n "$t1" ] || { echo "run $run: no first frame" >&2; exit 1; }
  startups+=($(( (t1 - t0) / 1000000 )))

  if [ "$run" -eq "$runs" ]; then
    sleep 6  # past the splash (5.55 s of frames every 16 ms): the idle window after it
    c0=$(cpu_ticks "$pid")
    sleep "$idle_s"
    c1=$(cpu_ticks "$pid")
    idle=$(awk -v d=$((c1 - c0)) -v t="$ticks" -v s="$idle_s" 'BEGIN { printf "%.2f", 100 * d / t / s }')
    hwm_kb=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")
  fi
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  wait "$drain" 2>/dev/null || true
  exec 3<&-
  [ "$status" -eq 0 ] || { echo "run $run: exit status $status" >&2; exit 1; }
done

median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
echo "startup to first frame (ms): ${startups[*]}"
echo "startup median: $(median "${startups[@]}") ms (target < 500 ms)"
echo "to \"logging ready\" (ms): ${readies[*]}; median $(median "${readies[@]}") ms (old log.txt: ${log_mb} MiB)"
echo "processor time to first frame (ms, ${ticks} Hz ticks), all threads: ${cpus[*]}; median $(median "${cpus[@]}") ms"
echo "  main thread only: ${mains[*]}; median $(median "${mains[@]}") ms"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
echo "peak RSS: $((hwm_kb / 1024)) MiB"
echo "idle CPU over ${idle_s} s: ${idle} % of one core (target < 2 %)"
