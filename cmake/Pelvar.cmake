# Shared build helpers for every area of the tree.

include(GoogleTest)

# Our own code builds with every warning as an error; third-party code is never compiled here.
# In a batch of a unity build (CMAKE_UNITY_BUILD, see the top CMakeLists.txt) every source
# but the batch file itself counts as a header to GCC, which then reports each type of an
# anonymous namespace used in a template instantiated there (the coroutine frames of the Plot
# service's routes above all) as a risk to other sources: within one batch there is none.
function(pelvar_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror
    $<$<BOOL:$<TARGET_PROPERTY:UNITY_BUILD>>:-Wno-subobject-linkage>)
endfunction()

# Benchmark programs are built by scripts/bench, not by a plain build: no test runs them, and on
# a first build of two cores they cost half a minute. pelvar_benchmark(<target>) leaves one out
# of the default build and adds it to the target that builds them all.
add_custom_target(pelvar_benchmarks)
function(pelvar_benchmark target)
  set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
  add_dependencies(pelvar_benchmarks ${target})
  pelvar_warnings(${target})
endfunction()

# Test programs and their support code only drive the product's code, which compiles as it
# ships. Their own sources (test bodies, fixtures, GoogleTest's expanded macros) compile at -Og:
# a third to two fifths less compile time per source than -O2, and what runs under test is the
# same. Given after the build type's flags, it wins over their -O level.
function(pelvar_test_code target)
  target_compile_options(${target} PRIVATE -Og)
endfunction()

# The stand-ins take the place of the platform and the services around the product; nothing of
# them ships. PELVAR_STAND_IN_OPTIMIZATION (an -O option, empty for the build type's own) lets the
# test build compile their largest libraries at a cheaper level: the Plot service's and the web
# platform's HTTP and coroutine code spends most of its compile time in -O2's optimisation. Only
# for targets without a precompiled header: GCC may crash on a header built at another level.
set(PELVAR_STAND_IN_OPTIMIZATION "" CACHE STRING "Optimisation option for the stand-ins' largest libraries (empty: the build type's)")
function(pelvar_stand_in_code target)
  get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
  if(reused)
    message(FATAL_ERROR "pelvar_stand_in_code(${target}): the target takes a precompiled header")
  endif()
  if(PELVAR_STAND_IN_OPTIMIZATION)
    target_compile_options(${target} PRIVATE ${PELVAR_STAND_IN_OPTIMIZATION})
  endif()
endfunction()

# A first build on a new machine, with an empty compiler cache, spends most of its compile time
# parsing the same few system headers (nlohmann-json, GoogleTest, common std headers) again in
# every source. pelvar_precompile(<target> <set>) gives a target a precompiled header of one of
# these sets, shared with every other target of the same set and kind of code: GCC takes a
# precompiled header only where it was built with the same code generation (PIE for executables,
# PIC for libraries, the same visibility) and the same definitions its headers read, and with
# -Winvalid-pch under -Werror a mismatch fails the build instead of silently parsing again.
# Only angle-bracket system headers go in, so the header names no path of the checkout and the
# compiler cache keeps hitting across clones. Loading a precompiled header is not free: a source
# pays for everything in it, used or not (one of Boost.Asio and Beast cost the Plot service's
# sources more than it saved), so give it only to targets whose sources mostly use the set.
set(PELVAR_PCH_STD <algorithm> <chrono> <filesystem> <fstream> <functional> <map> <memory> <mutex>
    <optional> <sstream> <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>)
set(PELVAR_PCH_json ${PELVAR_PCH_STD} <nlohmann/json.hpp>)
set(PELVAR_PCH_tests ${PELVAR_PCH_json} <gmock/gmock.h> <gtest/gtest.h>)

# What the headers of each set need, given to the target that builds the shared header.
function(_pelvar_precompile_hub_needs hub set)
  if(set STREQUAL "json")
    target_link_libraries(${hub} PRIVATE nlohmann_json::nlohmann_json)
  elseif(set STREQUAL "tests")
    target_link_libraries(${hub} PRIVATE nlohmann_json::nlohmann_json GTest::gmock GTest::gtest Threads::Threads)
  endif()
endfunction()

# pelvar_precompile(<target> json|tests)
# A target that compiles with -pthread (GLib's pkg-config flags bring it) defines _REENTRANT
# and so cannot take these headers.
function(pelvar_precompile target set)
  if(NOT DEFINED PELVAR_PCH_${set} OR ARGN)
    message(FATAL_ERROR "pelvar_precompile(<target> json|tests), not (${target} ${set} ${ARGN})")
  endif()
  get_target_property(type ${target} TYPE)
  get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
  get_target_property(inlines_hidden ${target} VISIBILITY_INLINES_HIDDEN)
  if(type STREQUAL "EXECUTABLE")
    set(kind pie)
  else()
    set(kind pic)
  endif()
  if(visibility AND NOT visibility STREQUAL "default")
    string(APPEND kind "_${visibility}")
  endif()
  if(inlines_hidden)
    string(APPEND kind "_inlines_hidden")
  endif()
  set(hub pelvar_pch_${set}_${kind})
  if(NOT TARGET ${hub})
    set(source "${CMAKE_BINARY_DIR}/pelvar_pch/empty.cpp")
    if(NOT EXISTS "${source}")
      file(WRITE "${source}" "// Only builds the precompiled header that other targets reuse.\n")
    endif()
    add_library(${hub} OBJECT EXCLUDE_FROM_ALL "${source}")
    if(kind MATCHES "^pie")
      # Objects of executables are compiled as PIE, which an object library never is on its own.
      set_target_properties(${hub} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
      target_compile_options(${hub} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
    endif()
    if(visibility)
      set_target_properties(${hub} PROPERTIES CXX_VISIBILITY_PRESET ${visibility})
    endif()
    if(inlines_hidden)
      set_target_properties(${hub} PROPERTIES VISIBILITY_INLINES_HIDDEN ON)
    endif()
    _pelvar_precompile_hub_needs(${hub} ${set})
    if(set STREQUAL "tests")
      # Only test programs take this set; a header must be built as its users compile.
      pelvar_test_code(${hub})
    endif()
    target_precompile_headers(${hub} PRIVATE ${PELVAR_PCH_${set}})
    pelvar_warnings(${hub})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${hub})
endfunction()

# pelvar_add_gtest(NAME name LABEL unit|integration SOURCES ... [LIBS ...] [RESOURCE_LOCK lock]
#                  [ENVIRONMENT VAR=value ...] [TIMEOUT seconds] [ONE_PROCESS])
# Every test case gets HOME and the XDG folders inside a fresh temporary folder from
# pelvar_test_main, so nothing a test does touches the real home or meets another case's files.
# Each case is a test of its own, in a process of its own; with ONE_PROCESS the program's cases
# run in one process, one test of CTest, and write a GoogleTest report to
# test-reports/gtest/<name>.xml, from which scripts/test names and counts every case in the
# tier's JUnit report. Starting a process per case costs more than most unit cases themselves;
# ONE_PROCESS suits programs whose cases share no process state (globals, loaded modules)
# beyond the environment and working folder, which the test entry puts back after each case.
# TIMEOUT is per case, or for the whole program with ONE_PROCESS (600 s unless given).
function(pelvar_add_gtest)
  cmake_parse_arguments(T "ONE_PROCESS" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;RESOURCE_LOCK;ENVIRONMENT" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    if(T_ONE_PROCESS)
      set(T_TIMEOUT 600)
    else()
      set(T_TIMEOUT 120)
    endif()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  pelvar_warnings(${T_NAME})
  pelvar_test_code(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} pelvar_test_main GTest::gmock GTest::gtest Threads::Threads)
  pelvar_precompile(${T_NAME} tests)
  if(T_ONE_PROCESS)
    add_test(NAME ${T_NAME}
      COMMAND ${T_NAME} --gtest_brief=1 "--gtest_output=xml:${CMAKE_BINARY_DIR}/test-reports/gtest/${T_NAME}.xml")
    set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
    foreach(property IN ITEMS RESOURCE_LOCK ENVIRONMENT)
      if(T_${property})
        set_property(TEST ${T_NAME} PROPERTY ${property} ${T_${property}})
      endif()
    endforeach()
    return()
  endif()
  gtest_discover_tests(${T_NAME}
    TEST_PREFIX "${T_NAME}."
    DISCOVERY_TIMEOUT 30
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  # Locks and variables are lists, which test discovery flattens into its property pairs: only
  # the first value reached the tests, and a second lock or variable became a property name. They
  # go on the discovered tests from a file CTest reads after the discovery's own.
  set(lists "")
  foreach(property IN ITEMS RESOURCE_LOCK ENVIRONMENT)
    if(T_${property})
      string(APPEND lists " ${property} [==[${T_${property}}]==]")
    endif()
  endforeach()
  if(lists)
    set(file "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_list_properties.cmake")
    file(WRITE "${file}" "if(${T_NAME}_TESTS)\n  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES${lists})\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
  endif()
endfunction()

add_library(pelvar_test_main STATIC ${CMAKE_CURRENT_LIST_DIR}/test_main.cpp)
target_link_libraries(pelvar_test_main PUBLIC GTest::gmock GTest::gtest)
pelvar_warnings(pelvar_test_main)
pelvar_test_code(pelvar_test_main)

# pelvar_path_definitions(target SOURCES file... DEFINITIONS NAME=value...)
# Definitions whose values name a path of this checkout or build, given only to the listed
# sources of the target (its other sources never see them). The compiler cache takes include
# paths relative to the checkout but a definition's value as written, so every object that sees
# such a definition misses the cache of another clone: list only tiny sources that return the
# path from a function, never a test file.
function(pelvar_path_definitions target)
  cmake_parse_arguments(P "" "" "SOURCES;DEFINITIONS" ${ARGN})
  if(NOT P_SOURCES OR NOT P_DEFINITIONS OR P_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "pelvar_path_definitions(${target} SOURCES file... DEFINITIONS NAME=value...)")
  endif()
  set(sources "")
  foreach(source IN LISTS P_SOURCES)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
    list(APPEND sources "${source}")
  endforeach()
  set_property(SOURCE ${sources} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_DEFINITIONS ${P_DEFINITIONS})
endfunction()
