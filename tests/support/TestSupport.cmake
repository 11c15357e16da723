# SPDX-License-Identifier: MIT
# Shared test helpers: include this file from a test folder's CMakeLists.txt
#   include(${PROJECT_SOURCE_DIR}/tests/support/TestSupport.cmake)
# and link `tarnwick_test_support` (header-only: stub programs on PATH, a
# loopback HTTP server, running a coroutine to completion, a gtest main with a
# QCoreApplication). `tarnwick_test_sleeper` is a tiny program that sleeps
# until it is signalled, to stand in for long-running processes.
# Safe to include from several folders.

# Imported targets are visible only below the folder that found them, so
# every includer looks them up.
find_package(Qt6 REQUIRED COMPONENTS Core Network)
find_package(QCoro6 REQUIRED COMPONENTS Core)
find_package(GTest REQUIRED)

if(NOT TARGET tarnwick_test_support)
  add_library(tarnwick_test_support INTERFACE)
  target_include_directories(tarnwick_test_support INTERFACE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(tarnwick_test_support INTERFACE GTest::gtest Qt6::Core Qt6::Network QCoro6::Core)

  add_executable(tarnwick_test_sleeper ${CMAKE_CURRENT_LIST_DIR}/TestSleeper.cpp)
endif()
