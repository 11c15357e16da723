# SPDX-License-Identifier: MIT
# Shared test helpers: include this file from a test folder's CMakeLists.txt
#   include(${PROJECT_SOURCE_DIR}/tests/support/TestSupport.cmake)
# and link `tarnwick_test_support` (header-only: stub programs on PATH, a
# loopback HTTP server, running a coroutine to completion, a gtest main with a
# QCoreApplication). `tarnwick_test_sleeper` is a tiny program that sleeps
# until it is signalled, to stand in for long-running processes.
# The HTTP server (Qt Network) and the sleeper (POSIX signals) are Linux's:
# the Windows Qt has no Qt Network. On Windows the stub programs are copies
# of `tarnwick_recording_stub`, a plain Win32 program that records its
# command line; a test program that uses them depends on it.
# Safe to include from several folders.

# Imported targets are visible only below the folder that found them, so
# every includer looks them up.
set(TARNWICK_TEST_QT Core)
if(LINUX)
  list(APPEND TARNWICK_TEST_QT Network)
endif()
find_package(Qt6 REQUIRED COMPONENTS ${TARNWICK_TEST_QT})
find_package(QCoro6 REQUIRED COMPONENTS Core)
find_package(GTest REQUIRED)

if(NOT TARGET tarnwick_test_support)
  add_library(tarnwick_test_support INTERFACE)
  target_include_directories(tarnwick_test_support INTERFACE ${CMAKE_CURRENT_LIST_DIR})
  list(TRANSFORM TARNWICK_TEST_QT PREPEND Qt6:: OUTPUT_VARIABLE qt_targets)
  target_link_libraries(tarnwick_test_support INTERFACE GTest::gtest ${qt_targets} QCoro6::Core tarnwick_core)

  if(LINUX)
    add_executable(tarnwick_test_sleeper ${CMAKE_CURRENT_LIST_DIR}/TestSleeper.cpp)
  elseif(WIN32)
    # Self-contained (no C++ runtime DLL), so a copy runs from any folder.
    add_executable(tarnwick_recording_stub ${CMAKE_CURRENT_LIST_DIR}/windows/RecordingStub.cpp)
    target_link_options(tarnwick_recording_stub PRIVATE -static)
  endif()
endif()
