# The test discovery and the GoogleTest runner against made-up test binaries:
# shell scripts that answer a listing as GoogleTest does, or end as a test
# binary may.
#   cmake -D WORK=<empty dir> -D SUITES_SCRIPT=<TeskSuitesAdd.cmake>
#         -D RUNNER=<run_gtest.sh> -D TESK_CMAKE=<Tesk.cmake> -P test_discovery.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(failures "")
macro(fail message)
  string(APPEND failures "${message}\n")
endmacro()

# A test binary that lists `listing` and says it has `count` tests. As
# GoogleTest does, it lists only the tests a filter in the environment
# leaves (here: the first line and the first suite), but counts them all.
function(fake_binary path listing count)
  file(WRITE "${path}.listing" "${listing}")
  file(WRITE "${path}"
    "#!/bin/sh\n"
    "if [ -n \"\${GTEST_FILTER:-}\" ]; then sed -n '1,/^  /p' '${path}.listing'; else cat '${path}.listing'; fi\n"
    "for arg; do case $arg in --gtest_output=json:*) echo '{\"tests\": ${count}}' >\"\${arg#--gtest_output=json:}\";; esac; done\n")
  file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endfunction()

# A test binary whose listing fails.
function(failing_binary path)
  file(WRITE "${path}" "#!/bin/sh\necho 'listing failed' >&2\nexit 3\n")
  file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endfunction()

# The tests CTest selects by `label` (a regular expression) from the CTest
# script `script`, as a run of one component does; sets `selected` (the
# tests' names) and `ctest_output` in the caller. With RUN the tests are run
# and `ctest_result` is set, else they are only listed.
function(select_by_label script label)
  cmake_parse_arguments(ARG "RUN" "" "" ${ARGN})
  set(dir "${WORK}/select")
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}")
  file(WRITE "${dir}/CTestTestfile.cmake" "include([==[${script}]==])\n")
  set(list_only -N)
  if(ARG_RUN)
    set(list_only "")
  endif()
  execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" --test-dir "${dir}" ${list_only} -L "${label}"
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX MATCHALL "Test +#[0-9]+: [^ \n]+" found "${out}")
  set(names "")
  foreach(one IN LISTS found)
    string(REGEX REPLACE "^Test +#[0-9]+: " "" one "${one}")
    list(APPEND names "${one}")
  endforeach()
  set(selected "${names}" PARENT_SCOPE)
  set(ctest_output "${out}" PARENT_SCOPE)
  set(ctest_result "${code}" PARENT_SCOPE)
endfunction()

# Runs the discovery; sets `result`, `errors` and `tests` (the tests' names)
# in the caller.
function(discover exe)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -D "EXE=${exe}" -D NAME=fake_tests -D "OUT=${exe}.ctest"
            -D LABELS=fake -D TIMEOUT=10 -D "RUNNER=${RUNNER}" ${ARGN} -P "${SUITES_SCRIPT}"
    RESULT_VARIABLE code ERROR_VARIABLE err OUTPUT_QUIET)
  set(names "")
  if(EXISTS "${exe}.ctest")
    file(READ "${exe}.ctest" out)
    string(REGEX MATCHALL "add_test\\(\\[==\\[[^]]*\\]==\\]" adds "${out}")
    foreach(add IN LISTS adds)
      string(REGEX REPLACE "^add_test\\(\\[==\\[(.*)\\]==\\]$" "\\1" add "${add}")
      list(APPEND names "${add}")
    endforeach()
  endif()
  set(result "${code}" PARENT_SCOPE)
  # CMake wraps a message's lines.
  string(REGEX REPLACE "[ \n]+" " " err "${err}")
  set(errors "${err}" PARENT_SCOPE)
  set(tests "${names}" PARENT_SCOPE)
endfunction()

# Values printed after parameterised cases that a CMake list would misread:
# an unmatched "[" swallows every line after it, "\" before the line's end
# joins the next line to it, ";" splits a line.
set(listing [==[Running main() from ./googletest/src/gtest_main.cc
Alpha.
  First
  Second
Values/Param.
  Case/0  # GetParam() = "[1,"
  Case/1  # GetParam() = a;b\
  Case/2  # GetParam() = ]
Beta.
  OnlyCase
Typed/0.  # TypeParam = std::array<int, 2>
  Case
DISABLED_Gone.
  Case
Gamma.
  DISABLED_Skipped
  Kept
]==])
set(expected_suites fake_tests.Alpha fake_tests.Values/Param.Case/0 fake_tests.Values/Param.Case/1
    fake_tests.Values/Param.Case/2 fake_tests.Beta fake_tests.Typed/0.Case fake_tests.Gamma)
set(expected_cases fake_tests.Alpha.First fake_tests.Alpha.Second fake_tests.Values/Param.Case/0
    fake_tests.Values/Param.Case/1 fake_tests.Values/Param.Case/2 fake_tests.Beta.OnlyCase
    fake_tests.Typed/0.Case fake_tests.Gamma.Kept)

fake_binary("${WORK}/listed" "${listing}" 10)
discover("${WORK}/listed")
if(NOT result EQUAL 0)
  fail("discovery failed on a listing with brackets: ${errors}")
elseif(NOT tests STREQUAL expected_suites)
  fail("suites found: ${tests}")
endif()

discover("${WORK}/listed" -D PER_CASE=TRUE)
if(NOT result EQUAL 0)
  fail("discovery of cases failed: ${errors}")
elseif(NOT tests STREQUAL expected_cases)
  fail("cases found: ${tests}")
endif()

# The long tests carry their cost, by name or by a pattern, and no other
# test does: CTest starts them first on a run that has timed nothing yet.
discover("${WORK}/listed" "-D" "COSTS=Beta=12 Values/Param.Case/*=7.5 Alpha.First=3")
if(NOT result EQUAL 0)
  fail("discovery with costs failed: ${errors}")
endif()
set(dir "${WORK}/costs")
file(REMOVE_RECURSE "${dir}")
file(MAKE_DIRECTORY "${dir}")
file(WRITE "${dir}/CTestTestfile.cmake" "include([==[${WORK}/listed.ctest]==])\n")
execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" --test-dir "${dir}" --show-only=json-v1
  OUTPUT_VARIABLE listed_tests RESULT_VARIABLE code)
string(JSON count LENGTH "${listed_tests}" tests)
set(costs "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${listed_tests}" tests ${i} name)
  string(JSON properties GET "${listed_tests}" tests ${i} properties)
  string(JSON property_count LENGTH "${properties}")
  math(EXPR last_property "${property_count} - 1")
  foreach(k RANGE ${last_property})
    string(JSON property GET "${properties}" ${k} name)
    if(property STREQUAL "COST")
      string(JSON value GET "${properties}" ${k} value)
      list(APPEND costs "${name}=${value}")
    endif()
  endforeach()
endforeach()
if(NOT costs STREQUAL "fake_tests.Values/Param.Case/0=7.5;fake_tests.Values/Param.Case/1=7.5;fake_tests.Values/Param.Case/2=7.5;fake_tests.Beta=12.0")
  fail("the costs: ${costs}")
endif()
discover("${WORK}/listed" "-D" "COSTS=Beta=soon")
if(result EQUAL 0 OR NOT errors MATCHES "A cost is <name>=<seconds>, not Beta=soon")
  fail("a cost that is no number: result ${result}: ${errors}")
endif()

# A binary that has more tests than its listing shows: the discovery fails
# and writes no tests.
fake_binary("${WORK}/short" "${listing}" 11)
discover("${WORK}/short")
if(result EQUAL 0 OR NOT errors MATCHES "has 11 tests, but only 10 were read" OR tests)
  fail("a listing that missed a test: result ${result}, tests ${tests}: ${errors}")
endif()

# Each test carries the labels it was given: a run of one component selects
# its own tests by them, all of them and not another binary's.
fake_binary("${WORK}/other" "${listing}" 10)
discover("${WORK}/other" -D NAME=other_tests -D LABELS=other_component)
discover("${WORK}/listed" -D LABELS=first_component)
file(WRITE "${WORK}/both.ctest" "include([==[${WORK}/listed.ctest]==])\ninclude([==[${WORK}/other.ctest]==])\n")
select_by_label("${WORK}/both.ctest" "^first_component$")
if(NOT selected STREQUAL expected_suites)
  fail("the label first_component selects: ${selected}")
endif()

# A listing that fails leaves none of the tests an earlier build listed:
# CTest would run them on a binary they no longer describe.
fake_binary("${WORK}/relisted" "${listing}" 10)
discover("${WORK}/relisted")
if(NOT tests STREQUAL expected_suites)
  fail("the first listing found: ${tests}")
endif()
failing_binary("${WORK}/relisted")
discover("${WORK}/relisted")
if(result EQUAL 0 OR NOT errors MATCHES "Listing the tests of .* failed \\(3\\)" OR tests)
  fail("a failed listing after a good one: result ${result}, tests ${tests}: ${errors}")
endif()

# A filter in the environment (a developer's GTEST_FILTER) does not shorten
# the listing.
set(ENV{GTEST_FILTER} "Beta.*")
discover("${WORK}/listed")
unset(ENV{GTEST_FILTER})
if(NOT result EQUAL 0 OR NOT tests STREQUAL expected_suites)
  fail("with GTEST_FILTER in the environment: result ${result}, tests ${tests}: ${errors}")
endif()

# A binary whose tests could not be listed stands as one failing test with
# the binary's labels, so that a run of its component fails too.
include("${TESK_CMAKE}")
tesk_write_suites_include("${WORK}/standin.cmake" "${WORK}/relisted.ctest" fake_tests "first_component;fake")
select_by_label("${WORK}/standin.cmake" "^first_component$" RUN)
if(NOT selected STREQUAL "fake_tests_NOT_BUILT" OR ctest_result EQUAL 0)
  fail("a binary not listed, in a run of its label: result ${ctest_result}: ${ctest_output}")
endif()

# The runner: an end before every test had run fails, whatever the status.
function(run_binary body expected_code)
  file(WRITE "${WORK}/run" "#!/bin/sh\n${body}\n")
  file(CHMOD "${WORK}/run" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  execute_process(COMMAND "${RUNNER}" "${WORK}/run" RESULT_VARIABLE code ERROR_VARIABLE err)
  if(NOT code STREQUAL "${expected_code}")
    set(failures "${failures}'${body}' run: ${code} (${err}), expected ${expected_code}\n" PARENT_SCOPE)
  endif()
endfunction()
run_binary([[touch "$TEST_PREMATURE_EXIT_FILE"; rm "$TEST_PREMATURE_EXIT_FILE"]] 0)
run_binary([[touch "$TEST_PREMATURE_EXIT_FILE"; exit 0]] 1)
run_binary([[touch "$TEST_PREMATURE_EXIT_FILE"; exit 3]] 3)
run_binary([[touch "$TEST_PREMATURE_EXIT_FILE"; rm "$TEST_PREMATURE_EXIT_FILE"; exit 4]] 4)
# A binary ended by a signal: the runner ends by the same one, so that CTest
# names it, rather than with a status that reads as an exit code.
run_binary([[kill -TERM $$]] "Subprocess terminated")
run_binary([[touch "$TEST_PREMATURE_EXIT_FILE"; kill -SEGV $$]] "Segmentation fault")

# A signal to the run's process group, as CTest and a cancelled run send it:
# the runner ends by that signal and leaves no unfinished-run marker behind,
# also where the reader of its error output has gone first, as CTest has
# when the same signal ended it (the shell then writes of the binary's end
# to a pipe that nobody reads).
file(WRITE "${WORK}/run" "#!/bin/sh\n" [[touch "$TEST_PREMATURE_EXIT_FILE"]] "\ntouch '${WORK}/started'\nexec sleep 60\n")
foreach(signal IN ITEMS TERM INT HUP)
  foreach(reader IN ITEMS reads gone)
    file(REMOVE_RECURSE "${WORK}/started" "${WORK}/tmp" "${WORK}/errors")
    file(MAKE_DIRECTORY "${WORK}/tmp")
    # Job control gives the runner a process group of its own, and leaves it
    # SIGINT, which a script's background job otherwise ignores. The error
    # output is a pipe whose one reader this script holds until the binary
    # has started.
    execute_process(COMMAND bash -c [[
mkfifo "$6"
exec 3<>"$6"
set -m
TMPDIR=$1 "$2" "$3" 2>"$6" 3<&- &
runner=$!
# The binary has started once it made its file: bounded, not timed.
for _ in $(seq 1000); do [ -e "$4" ] && break; sleep 0.01; done
[ "$7" = reads ] || exec 3<&-
kill -"$5" -- "-$runner"
status=0
wait "$runner" || status=$?
echo "$status"
]] signal_run "${WORK}/tmp" "${RUNNER}" "${WORK}/run" "${WORK}/started" "${signal}" "${WORK}/errors" "${reader}"
      OUTPUT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    file(GLOB left "${WORK}/tmp/*")
    if(signal STREQUAL "TERM")
      set(expected 143)
    elseif(signal STREQUAL "INT")
      set(expected 130)
    else()
      set(expected 129)
    endif()
    if(NOT EXISTS "${WORK}/started" OR NOT status STREQUAL expected OR left)
      fail("SIG${signal} to the run, its error output's reader ${reader}: status ${status}, expected ${expected}; left behind: ${left}")
    endif()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
