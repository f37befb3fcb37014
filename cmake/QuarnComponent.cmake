# quarn_component(<target>
#   [DEPS <targets>...]          linked publicly: named by the public headers
#   [PRIVATE_DEPS <targets>...]  linked privately: used by src/ only
#   [TEST_DEPS <targets>...]     extra libraries of the test program
#   [TEST_LABELS <labels>...])   CTest labels of every test of the component
#
# Builds the component in the current directory: a static library from
# src/*.cpp with include/ as its public headers, linked to the foundation
# library foundation, and, when tests/*.cpp exist,
# one GoogleTest program <target>_tests whose cases CTest lists one by one, so
# that each case runs in a fresh process.
function(quarn_component target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;TEST_LABELS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS} quarn_warnings)
  # Every component may use the foundation, and its headers may name it.
  if(NOT target STREQUAL "foundation")
    target_link_libraries(${target} PUBLIC foundation)
  endif()

  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(QUARN_BUILD_TESTS AND test_sources)
    quarn_test_program(${target}_tests
      SOURCES ${test_sources}
      DEPS ${target} ${ARG_PRIVATE_DEPS} ${ARG_TEST_DEPS}
      LABELS ${ARG_TEST_LABELS})
    target_include_directories(${target}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  endif()
endfunction()

# Cases of a suite whose name ends in "Child" are bodies that another case
# starts in a child process (with --gtest_filter and the environment they
# need); on their own they skip. CTest does not list them, so that a skip in
# its report is a real one.
set(QUARN_CHILD_BODIES_FILTER "-*Child.*")

# quarn_test_program(<target> SOURCES <files>... [DEPS <targets>...] [LABELS <labels>...])
function(quarn_test_program target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  # The foundation and the framework know nothing of the application, and
  # neither do their tests: they get the foundation's test support only.
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(folder MATCHES "^(zeph|velk-ui|shared/foundation)(/|$)")
    set(support foundation_testing)
  else()
    set(support quarn_testing)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} ${support} GTest::gmock GTest::gtest_main quarn_warnings)
  string(REGEX REPLACE "_tests$" "" prefix ${target})
  gtest_discover_tests(${target}
    TEST_PREFIX "${prefix}/"
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 30
    TEST_FILTER "${QUARN_CHILD_BODIES_FILTER}"
    PROPERTIES TIMEOUT 120 LABELS "${ARG_LABELS}")
endfunction()

# quarn_keyring_test_program(<target> SOURCES <files>... [DEPS <targets>...])
# Cases against a real Secret Service (and the kernel keyring): the program's
# own main() calls quarn_testing::enter_test_keyring_session, so that each case
# runs inside a private session bus with a gnome-keyring of its own, under a
# time-out. Labelled keyring.
function(quarn_keyring_test_program target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} quarn_testing GTest::gmock GTest::gtest quarn_warnings)
  string(REGEX REPLACE "_tests$" "" prefix ${target})
  gtest_discover_tests(${target}
    TEST_PREFIX "${prefix}/"
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 30
    TEST_FILTER "${QUARN_CHILD_BODIES_FILTER}"
    PROPERTIES TIMEOUT 70 LABELS keyring)
endfunction()

# quarn_benchmark_program(<target> SOURCES <files>... [DEPS <targets>...])
# A Google Benchmark program beside the tests: built on request only
# (cmake --build <build> --target <target>), never by the default build and
# never run by CTest; nothing at all when Google Benchmark is not installed.
function(quarn_benchmark_program target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${target} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark quarn_warnings)
endfunction()

# A timing program written with GoogleTest (a long transfer, say) that CTest
# does not run: build and start it by hand.
function(quarn_bench_program target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} quarn_testing GTest::gmock GTest::gtest_main quarn_warnings)
endfunction()
