# Helpers shared by every component.
#
#   tesk_component(<name> [DEPS <targets>...] [PRIVATE_DEPS <targets>...])
#     A library from <name>/src/**/*.cpp with public headers in <name>/include.
#     Sources are globbed so that parallel work on one component never edits a
#     shared file list.
#   tesk_component_tests(<name> [DEPS <targets>...] [COSTS <name>=<seconds>...])
#     One GoogleTest binary <name>_tests from <name>/tests/**/*.cpp, labelled
#     <name> in CTest (ctest -L <name>). COSTS: the long tests' seconds, see
#     tesk_discover_suites.

set(TESK_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wno-missing-field-initializers)

function(tesk_apply_flags target)
  target_compile_options(${target} PRIVATE ${TESK_WARNINGS})
  if(TESK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(TESK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # The undefined-behaviour checks leave millions of pointers to their source
  # locations in .data; in a position-independent executable each start
  # relocates them all, which took about half of a short test's run time.
  # Fixed addresses leave those pages untouched until a check reports.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()
if(TESK_SANITIZE OR TESK_BUILD_FUZZ)
  # The test and fuzz builds link some forty large binaries full of debug and
  # sanitizer data; LLVM's linker takes about half the time of the default
  # one on them. The program's own builds keep the default linker.
  find_program(TESK_LLD ld.lld)
  if(TESK_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
if(TESK_BUILD_FUZZ)
  # Coverage for libFuzzer in every library the targets link.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # libstdc++ 12 hides <expected> unless __cpp_concepts reports C++20's final
  # concepts; clang 16 implements them (conditionally trivial members) but still
  # reports the older value.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-macro-redefined> $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>)
endif()
if(TESK_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Test code's own undefined-behaviour checks stop the test with an illegal
# instruction instead of calling the checks' run time, which keeps a record of
# every check site in the binary (read through by the leak check at every
# test process's exit) and costs a fifth of the test code's compile time. The program's own code keeps
# the run time and its messages; a check in test code still fails its test,
# and the run's sanitizer options print where (handle_sigill). GCC drops the
# dynamic type checks in this mode; only test code goes without them.
function(tesk_test_flags target)
  if(TESK_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fsanitize-undefined-trap-on-error)
  endif()
endfunction()

function(tesk_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name}
    PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
    PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  target_compile_definitions(${name} PRIVATE
    TESK_BUILD_RESOURCE_ROOT="${TESK_BUILD_RESOURCE_ROOT}")
  tesk_apply_flags(${name})
  if(TESK_UNITY_BATCH GREATER 1)
    # A batch of sources shares one parse of the heavy headers (Boost.Asio,
    # the JSON library, spdlog) and one copy of the code generated from them;
    # the component builds in about half the time.
    set_target_properties(${name} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TESK_UNITY_BATCH})
    # GCC takes the batch file for a header and warns about every coroutine
    # frame that holds a type of an anonymous namespace.
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

function(tesk_component_tests name)
  if(NOT TESK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "WAIT_DETACHED" "" "DEPS;COSTS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  if(NOT sources)
    return()
  endif()
  if(ARG_WAIT_DETACHED)
    # Its tests start detached threads: the run waits for them at its end.
    list(APPEND sources "${PROJECT_SOURCE_DIR}/tesk_util/tests/support/detached_threads_end.cpp")
  endif()
  add_executable(${name}_tests ${sources})
  # The core's test support (its store writers) serves every component's tests.
  target_include_directories(${name}_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests"
    "${CMAKE_CURRENT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tesk_core/tests/support")
  target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name}_tests PRIVATE
    TESK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TESK_BUILD_RESOURCE_ROOT="${TESK_BUILD_RESOURCE_ROOT}"
    TESK_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  tesk_apply_flags(${name}_tests)
  tesk_test_flags(${name}_tests)
  if(TESK_UNITY_BATCH GREATER 1)
    # Test files compiled in batches: each file's share of GoogleTest, the
    # JSON library and the project's headers is generated once a batch
    # instead of once a file, which halves the test build. A batch includes
    # the files, so the compiler sees the fixtures' anonymous namespaces as
    # if in headers; they still are private to the binary.
    set_target_properties(${name}_tests PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TESK_UNITY_BATCH})
    # A file that replaces the global allocation functions stays alone: in a
    # batch the optimiser would inline them into the other files' code and
    # warn about every new and delete there.
    foreach(src IN LISTS sources)
      file(STRINGS "${src}" replaces_new REGEX "^void\\* operator new")
      if(replaces_new)
        set_source_files_properties("${src}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
    target_compile_options(${name}_tests PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  tesk_discover_suites(${name}_tests LABELS ${name} COSTS ${ARG_COSTS})
endfunction()

# One CTest test per GoogleTest suite of `target`, its tests run together in
# one process: starting a sanitizer-built test binary and its leak check at
# exit cost far more than most tests do, so one process a test spent most of
# the run on them. PER_CASE: one process a test, for tests that change the
# process they run in. Tests are named "<binary>.<suite>"; select one test by
# running the binary with --gtest_filter.
# COSTS: "<suite>=<seconds>" (or "<suite>.<case>", or a prefix of such names
# ending with "*") for the tests that take long, in seconds on two
# processors. CTest starts the costliest first; without a cost it knows
# nothing of a test until a run has timed it, and a fresh clone's run may
# start a long one last and wait for it alone at the end.
#   tesk_discover_suites(<target> [PER_CASE] [LABELS <labels>...] [COSTS <cost>...])
set(TESK_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/TeskSuitesAdd.cmake")
set(TESK_GTEST_RUNNER "${CMAKE_CURRENT_LIST_DIR}/run_gtest.sh")
function(tesk_discover_suites target)
  cmake_parse_arguments(ARG "PER_CASE" "" "LABELS;COSTS" ${ARGN})
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  list(JOIN ARG_COSTS " " costs)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -D "EXE=$<TARGET_FILE:${target}>" -D "NAME=$<TARGET_FILE_BASE_NAME:${target}>"
            -D "OUT=${ctest_file}" -D "LABELS=${ARG_LABELS}" -D TIMEOUT=60 -D "RUNNER=${TESK_GTEST_RUNNER}"
            -D "PER_CASE=${ARG_PER_CASE}" -D "COSTS=${costs}" -P "${TESK_SUITES_SCRIPT}"
    VERBATIM)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  tesk_write_suites_include("${include_file}" "${ctest_file}" ${target} "${ARG_LABELS}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# Writes `include_file`, which CTest reads: the tests of `ctest_file` when the
# binary's discovery wrote it, else one test "<target>_NOT_BUILT" that fails.
# The stand-in carries the binary's labels, so that a run of one component
# (ctest -L <component>) fails too and does not pass without the binary.
function(tesk_write_suites_include include_file ctest_file target labels)
  file(WRITE "${include_file}"
    "if(EXISTS [==[${ctest_file}]==])\n"
    "  include([==[${ctest_file}]==])\n"
    "else()\n"
    "  add_test([==[${target}_NOT_BUILT]==] /bin/sh -c [==[echo '${target} was not built, or listing its tests failed: see the build' >&2; exit 1]==])\n"
    "  set_tests_properties([==[${target}_NOT_BUILT]==] PROPERTIES LABELS [==[${labels}]==])\n"
    "endif()\n")
endfunction()
