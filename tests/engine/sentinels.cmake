# SPDX-License-Identifier: MIT
# The persistence, files and DNS sentinels and game mode, each run against a
# disposable root tree in a temporary folder. Included by this folder's
# CMakeLists.txt; every sentinel_*_test.cpp here joins the program.
file(GLOB TARNWICK_SENTINEL_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/sentinel_*_test.cpp)
add_executable(engine_sentinel_tests ${TARNWICK_SENTINEL_TESTS} ${CMAKE_CURRENT_LIST_DIR}/sentinel_test_main.cpp)
target_link_libraries(engine_sentinel_tests PRIVATE tarnwick_engine_lib tarnwick_test_support)
# The time limit is a backstop above the tests' own waits (a minute each).
gtest_discover_tests(engine_sentinel_tests NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 300)
