# SPDX-License-Identifier: MIT
# Rules as data: the rule file language (no engine), and the built engine
# loading, overriding and reloading rule files.
add_executable(rule_files_tests rule_files_test.cpp)
target_link_libraries(rule_files_tests PRIVATE tarnwick_rule_files GTest::gtest_main)
target_compile_definitions(rule_files_tests PRIVATE TARNWICK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
gtest_discover_tests(rule_files_tests NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST)

add_executable(rule_reload_tests rule_reload_test.cpp)
target_link_libraries(rule_reload_tests PRIVATE tarnwick_test_support)
target_compile_definitions(rule_reload_tests PRIVATE TARNWICK_ENGINE_BIN="$<TARGET_FILE:Tarnwick_engine>"
                           TARNWICKCTL_PATH="$<TARGET_FILE:tarnwickctl>")
add_dependencies(rule_reload_tests Tarnwick_engine tarnwickctl)
# The engine's stop ends every process of its name: never beside the others.
gtest_discover_tests(rule_reload_tests NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST
  PROPERTIES TIMEOUT 90 RESOURCE_LOCK tarnwick_engine_process)

add_executable(rule_book_tests rule_book_test.cpp)
target_link_libraries(rule_book_tests PRIVATE tarnwick_engine_lib GTest::gtest_main)
gtest_discover_tests(rule_book_tests NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST)
