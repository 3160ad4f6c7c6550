#!/usr/bin/env bash
# The test script ended as a user or CI ends it, run on a made-up project
# whose two tests wait, under the GoogleTest runner, until they are ended: a
# signal to the script alone while its tests run or while its X server
# starts, SIGKILL to it alone, and SIGTERM to its whole process group. Each
# must leave, five seconds on, no process of the run, no unfinished-run
# marker and no temporary folder.
#   script_signals.sh <source dir> <run_gtest.sh> <work dir, emptied>
# The X server is a stand-in first on the PATH: it starts no display, and it
# takes as long to start as a case asks.
set -uo pipefail
source_dir=$1
runner=$2
work=$3
rm -rf "$work"
mkdir -p "$work/tree/scripts" "$work/path"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

tree=$work/tree
cp "$source_dir/scripts/test" "$source_dir/scripts/with-own-display" "$tree/scripts/"
printf '#!/bin/sh\n' >"$tree/scripts/setup-deps"
chmod +x "$tree/scripts/setup-deps"
cat >"$tree/CMakePresets.json" <<'EOF'
{
  "version": 6,
  "configurePresets": [{"name": "dev", "generator": "Ninja", "binaryDir": "${sourceDir}/build/dev"}],
  "buildPresets": [{"name": "dev", "configurePreset": "dev"}],
  "testPresets": [{"name": "dev", "configurePreset": "dev", "execution": {"timeout": 300}}]
}
EOF
cat >"$tree/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(signalled NONE)
enable_testing()
foreach(n 1 2)
  add_test(NAME waits.\${n} COMMAND [==[$runner]==] [==[$work/waiting_test]==])
endforeach()
EOF
# A test binary that is still running: its marker made, as GoogleTest makes
# it, and its start written down.
cat >"$work/waiting_test" <<EOF
#!/bin/sh
touch "\$TEST_PREMATURE_EXIT_FILE"
echo \$\$ >>'$work/started'
exec sleep 120
EOF
# The X server: answers as Xvfb does once it takes clients (on the file
# descriptor -displayfd names, or with SIGUSR1 to its parent when not
# asked so), after the seconds in XVFB_STARTS_IN.
cat >"$work/path/Xvfb" <<EOF
#!/bin/sh
touch '$work/display_starting'
sleep "\${XVFB_STARTS_IN:-0}"
fd=
previous=
for arg; do
  [ "\$previous" = -displayfd ] && fd=\$arg
  previous=\$arg
done
if [ -n "\$fd" ]; then eval "echo 94 >&\$fd"; else kill -USR1 "\$PPID"; fi
exec sleep 600
EOF
chmod +x "$work/waiting_test" "$work/path/Xvfb"

# The processes of a case: every one inherits the case's mark in its
# environment.
marked() {
  grep -lsz -F -x "SCRIPT_SIGNALS_CASE=$1" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 | paste -sd,
}

# run_case <name> <signal> <script|group> <tests|display>
#   Signals the script, or its process group, once both tests run or once
#   the X server is starting (and would take two seconds to).
run_case() {
  local name=$1 signal=$2 whom=$3 moment=$4
  local tmp=$work/$name.tmp
  rm -f "$work/started" "$work/display_starting"
  mkdir "$tmp"
  local starts_in=0
  [ "$moment" = display ] && starts_in=2
  # Job control: the script in a process group of its own, and SIGINT not
  # ignored as a background job of a script otherwise has it.
  set -m
  PATH="$work/path:$PATH" TMPDIR=$tmp QUORVEL_SKIP_FUZZ=1 SCRIPT_SIGNALS_CASE=$name \
    XVFB_STARTS_IN=$starts_in "$tree/scripts/test" >"$work/$name.log" 2>&1 &
  local script=$!
  set +m
  # The moment has come: bounded, not timed.
  local ready=false
  for _ in $(seq 6000); do
    if [ "$moment" = tests ]; then
      [ -e "$work/started" ] && [ "$(wc -l <"$work/started")" -ge 2 ] && ready=true
    else
      [ -e "$work/display_starting" ] && ready=true
    fi
    $ready && break
    kill -0 "$script" 2>/dev/null || break
    sleep 0.01
  done
  if ! $ready; then
    fail "$name: the run never reached its $moment: $(tail -n 20 "$work/$name.log")"
  fi
  if [ "$whom" = group ]; then kill -"$signal" -- "-$script"; else kill -"$signal" "$script"; fi
  local status=0
  # (The shell's own note of how the job ended is not wanted.)
  { wait "$script"; } 2>/dev/null || status=$?
  local expected
  case $signal in TERM) expected=143 ;; INT) expected=130 ;; KILL) expected=137 ;; esac
  [ "$status" = "$expected" ] || fail "$name: the script ended with $status, not $expected"
  local left files
  local until=$((${EPOCHREALTIME/./} + 5000000))
  while :; do
    left=$(marked "$name")
    files=$(ls -A "$tmp" | paste -sd' ')
    [ -z "$left" ] && [ -z "$files" ] && break
    [ "${EPOCHREALTIME/./}" -lt "$until" ] || break
    sleep 0.1
  done
  if [ -n "$left" ]; then
    fail "$name: still running after 5 s: $(ps -o pid=,args= -p "$left" 2>/dev/null | tr '\n' ';')"
    # Ended here, by their ids, so that no case leaves them behind.
    kill -KILL ${left//,/ } 2>/dev/null
  fi
  [ -z "$files" ] || fail "$name: left in the temporary folder: $files"
}

run_case term-mid-test TERM script tests
run_case int-mid-test INT script tests
run_case kill-mid-test KILL script tests
run_case term-display-starting TERM script display
run_case int-display-starting INT script display
run_case group-term-mid-test TERM group tests

if [ "$failures" -ne 0 ]; then
  echo "$failures failed" >&2
  exit 1
fi
echo "every signalled run ended whole"
