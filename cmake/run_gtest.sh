#!/bin/sh
# Runs a GoogleTest binary for CTest and fails it when the binary ended before
# its tests did: a test that calls exit(0) would otherwise pass its whole
# suite, the tests after it never run. GoogleTest makes the file named by
# TEST_PREMATURE_EXIT_FILE when it starts and removes it once it has run every
# test it was given, so the file is still there after any early end.
#   run_gtest.sh <test binary> <arguments>...
# A run ended by SIGTERM, SIGINT or SIGHUP removes that file too and then ends
# by the same signal; only SIGKILL, which no process can answer, leaves one
# behind in the temporary folder (tesk-gtest-unfinished.<process id>).
marker="${TMPDIR:-/tmp}/tesk-gtest-unfinished.$$"
rm -f "$marker"
# The binary runs in the foreground so that it keeps the signal dispositions
# it was given (a background job of a script ignores SIGINT); the shell acts
# on a signal once the binary has ended, which a signal to the run's process
# group makes at once.
for signal in TERM INT HUP; do
  trap 'rm -f "$marker"; trap - '"$signal"'; kill -'"$signal"' $$' "$signal"
done
# Of a binary ended by a signal the shell writes a note ("Terminated") to
# stderr, whose reader, CTest, is often gone by then, ended by the same
# signal; the write's SIGPIPE would end this script before the trap above
# removes the marker. A binary ended by a signal ends this script by that signal below,
# so a run that went wrong still fails. A trap, not an ignored signal: the
# binary must not inherit SIGPIPE ignored.
trap 'rm -f "$marker"' PIPE
status=0
TEST_PREMATURE_EXIT_FILE=$marker "$@" || status=$?
if [ -e "$marker" ]; then
  rm -f "$marker"
  echo "run_gtest.sh: $1 ended with status $status before it had run all its tests" >&2
  [ "$status" -ne 0 ] || status=1
fi
# A binary ended by a signal: end the same way, so that CTest names it.
if [ "$status" -gt 128 ] && [ "$status" -lt 160 ]; then
  trap - TERM INT HUP
  kill -"$((status - 128))" $$
fi
exit "$status"
