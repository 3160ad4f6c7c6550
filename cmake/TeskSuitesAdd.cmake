# Run at build time by tesk_discover_suites: lists the tests of EXE and writes
# OUT, a CTest script with one test per test suite, its tests run in one
# process. A parameterised suite is one test per case instead: its cases are
# the long ones (whole scenes at each window size) and would run one after
# another in a single process. With PER_CASE set, every case is a test of its
# own (tests that change the process they run in).
# Each test is named for the binary and the suite (or case), "NAME.Suite":
# one suite name may be used by two binaries.
#   -D EXE=<test binary> -D NAME=<binary's name> -D OUT=<file> -D LABELS=<labels>
#   -D TIMEOUT=<s> -D RUNNER=<run_gtest.sh> [-D PER_CASE=1]
#   [-D "COSTS=<name>=<seconds> ..."]
# COSTS gives the long tests CTest's COST, so that a run without timings of
# an earlier one (a fresh clone) starts them first instead of ending on one
# of them: <name> is a test's name without "NAME.", where "*" stands for any
# text.
# A listing that fails leaves no tests of an earlier build behind.
file(REMOVE "${OUT}")
set(json "${OUT}.listing.json")
# GoogleTest lists only the tests a GTEST_FILTER in the environment leaves,
# while its count holds them all; the tests run with a filter of their own.
unset(ENV{GTEST_FILTER})
file(REMOVE "${json}")
execute_process(
  COMMAND "${EXE}" --gtest_list_tests "--gtest_output=json:${json}"
  TIMEOUT ${TIMEOUT}
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${EXE} failed (${result}):\n${listing}")
endif()
# The count GoogleTest writes beside the listing checks the reading below.
if(NOT EXISTS "${json}")
  message(FATAL_ERROR "${EXE} wrote no listing file ${json}")
endif()
file(READ "${json}" listed_json)
string(JSON listed GET "${listed_json}" tests)

set(script "")
set(cases 0)
separate_arguments(cost_entries UNIX_COMMAND "${COSTS}")
foreach(entry IN LISTS cost_entries)
  if(NOT entry MATCHES "^([^=]+)=([0-9]+(\\.[0-9]+)?)$")
    message(FATAL_ERROR "A cost is <name>=<seconds>, not ${entry}")
  endif()
endforeach()
# The COST of the test `name`, or nothing; the first entry that fits holds.
function(cost_of name out)
  foreach(entry IN LISTS cost_entries)
    string(REGEX REPLACE "=[^=]*$" "" pattern "${entry}")
    string(REGEX REPLACE "^.*=" "" seconds "${entry}")
    # The pattern as a regular expression: "*" any text, all else itself.
    string(REGEX REPLACE "([][.+?^$(){}|\\])" "\\\\\\1" pattern "${pattern}")
    string(REPLACE "*" ".*" pattern "${pattern}")
    if(name MATCHES "^${pattern}$")
      set(${out} "${seconds}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()
function(add_one name filter)
  cost_of("${name}" cost)
  set(cost_property "")
  if(cost)
    set(cost_property " COST ${cost}")
  endif()
  string(APPEND script
    "add_test([==[${NAME}.${name}]==] [==[${RUNNER}]==] [==[${EXE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${NAME}.${name}]==] PROPERTIES LABELS [==[${LABELS}]==]${cost_property})\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()

# One list element a line. A CMake list does not end an element at ";" inside
# unmatched square brackets, and "\" escapes the next character, so a value
# printed after a parameterised case ("# GetParam() = [1,") would swallow the
# lines after it: those characters are set aside first. No name uses them.
string(ASCII 1 semicolon)
string(ASCII 2 backslash)
string(ASCII 3 open_bracket)
string(ASCII 4 close_bracket)
string(REPLACE "\\" "${backslash}" listing "${listing}")
string(REPLACE ";" "${semicolon}" listing "${listing}")
string(REPLACE "[" "${open_bracket}" listing "${listing}")
string(REPLACE "]" "${close_bracket}" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(per_case FALSE)
set(disabled_suite FALSE)
foreach(line IN LISTS lines)
  # A suite's line starts in the first column and ends its name with a dot;
  # typed and parameterised suites add a comment after it. A case's line is
  # indented, its name up to the first blank.
  if(line MATCHES "^([^ #][^ ]*)\\.( *#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    set(disabled_suite FALSE)
    set(per_case TRUE)
    if(suite MATCHES "^DISABLED_|/DISABLED_")
      set(disabled_suite TRUE)
    elseif(NOT PER_CASE AND NOT suite MATCHES "/")
      set(per_case FALSE)
      add_one("${suite}" "${suite}.*")
    endif()
  elseif(suite AND line MATCHES "^  ([^ ]+)")
    set(case "${CMAKE_MATCH_1}")
    math(EXPR cases "${cases} + 1")
    if(per_case AND NOT disabled_suite AND NOT case MATCHES "^DISABLED_")
      add_one("${suite}.${case}" "${suite}.${case}")
    endif()
  endif()
endforeach()
if(cases EQUAL 0)
  message(FATAL_ERROR "No test found in ${EXE}:\n${listing}")
endif()
if(NOT cases EQUAL listed)
  message(FATAL_ERROR "${EXE} has ${listed} tests, but only ${cases} were read from its listing")
endif()
file(REMOVE "${json}")
file(WRITE "${OUT}" "${script}")
