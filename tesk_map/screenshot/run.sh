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
# A home of its own beside the picture: the OpenGL driver and fontconfig keep
# caches per user, and a test never writes into the developer's folders.
export HOME="${out%.png}.home"
unset XDG_CACHE_HOME XDG_CONFIG_HOME XDG_DATA_HOME
rm -rf "$HOME" && mkdir -p "$HOME"
export LSAN_OPTIONS="suppressions=$lsan_supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
if [ -n "$dri" ] && [ -f "$dri" ]; then
  exec env "LD_PRELOAD=$dri${LD_PRELOAD:+:$LD_PRELOAD}" "$exe" "$out"
fi
exec "$exe" "$out"
