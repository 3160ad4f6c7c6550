#!/usr/bin/env bash
# Runs the map screenshot check.
#   run.sh <tesk_map_screenshot> <output png> <lsan suppressions> [<dri driver to preload>]
# Mesa's software driver is unloaded at exit, which leaves the leak checker
# unable to name its leaks; keeping it loaded lets the suppressions match it.
set -u
exe=$1
out=$2
lsan_supp=$3
dri=${4:-}
export LSAN_OPTIONS="suppressions=$lsan_supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
if [ -n "$dri" ] && [ -f "$dri" ]; then
  exec env "LD_PRELOAD=$dri${LD_PRELOAD:+:$LD_PRELOAD}" "$exe" "$out"
fi
exec "$exe" "$out"
