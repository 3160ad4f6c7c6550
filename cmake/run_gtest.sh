#!/bin/sh
# Runs a GoogleTest binary for CTest and fails it when the binary ended before
# its tests did: a test that calls exit(0) would otherwise pass its whole
# suite, the tests after it never run. GoogleTest makes the file named by
# TEST_PREMATURE_EXIT_FILE when it starts and removes it once it has run every
# test it was given, so the file is still there after any early end.
#   run_gtest.sh <test binary> <arguments>...
marker="${TMPDIR:-/tmp}/tesk-gtest-unfinished.$$"
rm -f "$marker"
status=0
TEST_PREMATURE_EXIT_FILE=$marker "$@" || status=$?
if [ -e "$marker" ]; then
  rm -f "$marker"
  echo "run_gtest.sh: $1 ended with status $status before it had run all its tests" >&2
  [ "$status" -ne 0 ] || status=1
fi
# A binary ended by a signal: end the same way, so that CTest names it.
if [ "$status" -gt 128 ] && [ "$status" -lt 160 ]; then
  kill -"$((status - 128))" $$
fi
exit "$status"
