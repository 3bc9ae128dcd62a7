# Shared build helpers for every area of the tree.

include(GoogleTest)

# Our own code builds with every warning as an error; third-party code is never compiled here.
function(pelvar_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# pelvar_add_gtest(NAME name LABEL unit|integration SOURCES ... [LIBS ...] [RESOURCE_LOCK lock]
#                  [ENVIRONMENT VAR=value ...] [TIMEOUT seconds])
# Every test process (one per test case) gets HOME and the XDG folders inside a fresh
# temporary folder from pelvar_test_main, so nothing a test does touches the real home.
function(pelvar_add_gtest)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;RESOURCE_LOCK;ENVIRONMENT" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  pelvar_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} pelvar_test_main GTest::gmock GTest::gtest Threads::Threads)
  set(props LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  if(T_ENVIRONMENT)
    list(APPEND props ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${T_NAME}
    TEST_PREFIX "${T_NAME}."
    DISCOVERY_TIMEOUT 30
    PROPERTIES ${props})
endfunction()

add_library(pelvar_test_main STATIC ${CMAKE_CURRENT_LIST_DIR}/test_main.cpp)
target_link_libraries(pelvar_test_main PUBLIC GTest::gmock GTest::gtest)
pelvar_warnings(pelvar_test_main)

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
