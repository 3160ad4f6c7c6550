# Run at build time by tesk_discover_suites: lists the tests of EXE and writes
# OUT, a CTest script with one test per test suite, its tests run in one
# process. A parameterised suite is one test per case instead: its cases are
# the long ones (whole scenes at each window size) and would run one after
# another in a single process.
#   -D EXE=<test binary> -D OUT=<file> -D LABELS=<labels> -D TIMEOUT=<s>
execute_process(
  COMMAND "${EXE}" --gtest_list_tests
  TIMEOUT ${TIMEOUT}
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${EXE} failed (${result}):\n${listing}")
endif()

set(script "")
set(count 0)
function(add_one name filter)
  string(APPEND script
    "add_test([==[${name}]==] [==[${EXE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${LABELS}]==])\n")
  math(EXPR count "${count} + 1")
  set(script "${script}" PARENT_SCOPE)
  set(count ${count} PARENT_SCOPE)
endfunction()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(per_case FALSE)
foreach(line IN LISTS lines)
  # A suite's line starts in the first column and ends its name with a dot;
  # typed and parameterised suites add a comment after it. A case's line is
  # indented, its name up to the first blank.
  if(line MATCHES "^([^ #][^ ]*)\\.( *#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_|/DISABLED_")
      set(suite "")
    elseif(suite MATCHES "/")
      set(per_case TRUE)
    else()
      set(per_case FALSE)
      add_one("${suite}" "${suite}.*")
    endif()
  elseif(per_case AND suite AND line MATCHES "^  ([^ ]+)")
    set(case "${CMAKE_MATCH_1}")
    if(NOT case MATCHES "^DISABLED_")
      add_one("${suite}.${case}" "${suite}.${case}")
    endif()
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "No test found in ${EXE}:\n${listing}")
endif()
file(WRITE "${OUT}" "${script}")
