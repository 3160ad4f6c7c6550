# The test discovery and the GoogleTest runner against made-up test binaries:
# shell scripts that answer a listing as GoogleTest does, or end as a test
# binary may.
#   cmake -D WORK=<empty dir> -D SUITES_SCRIPT=<TeskSuitesAdd.cmake>
#         -D RUNNER=<run_gtest.sh> -P test_discovery.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(failures "")
macro(fail message)
  string(APPEND failures "${message}\n")
endmacro()

# A test binary that lists `listing` and says it has `count` tests.
function(fake_binary path listing count)
  file(WRITE "${path}.listing" "${listing}")
  file(WRITE "${path}"
    "#!/bin/sh\n"
    "cat '${path}.listing'\n"
    "for arg; do case $arg in --gtest_output=json:*) echo '{\"tests\": ${count}}' >\"\${arg#--gtest_output=json:}\";; esac; done\n")
  file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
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

# A binary that has more tests than its listing shows: the discovery fails
# and writes no tests.
fake_binary("${WORK}/short" "${listing}" 11)
discover("${WORK}/short")
if(result EQUAL 0 OR NOT errors MATCHES "has 11 tests, but only 10 were read" OR tests)
  fail("a listing that missed a test: result ${result}, tests ${tests}: ${errors}")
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

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
