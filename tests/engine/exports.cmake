# SPDX-License-Identifier: MIT
# The engine's outputs for other systems: syslog messages and the Prometheus
# metrics file. Included by this folder's CMakeLists.txt.
#  - engine_export_unit_tests: the messages, the senders on sockets of the
#    test's own, the metrics text, and each output made to fail;
#  - engine_export_tests: the real engine against a real rsyslogd, a real
#    prometheus-node-exporter and a real prometheus, each started by the test
#    on loopback ports free at the time, with its own configuration and
#    folders (the machine's own syslog and services are not touched).
add_executable(engine_export_unit_tests ${CMAKE_CURRENT_LIST_DIR}/syslog_metrics_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/output_failures_test.cpp)
target_link_libraries(engine_export_unit_tests PRIVATE tarnwick_engine_lib tarnwick_test_support)
gtest_discover_tests(engine_export_unit_tests NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 300)

add_executable(engine_export_tests ${CMAKE_CURRENT_LIST_DIR}/engine_export_test.cpp)
target_link_libraries(engine_export_tests PRIVATE tarnwick_core tarnwick_test_support)
target_compile_definitions(engine_export_tests PRIVATE TARNWICK_ENGINE_BIN="$<TARGET_FILE:Tarnwick_engine>"
  TARNWICK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(engine_export_tests Tarnwick_engine)
# The engine runs as a real process, scoped to the test: one engine slot.
gtest_discover_tests(engine_export_tests NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST
  PROPERTIES TIMEOUT 300 RESOURCE_GROUPS ${TARNWICK_ENGINE_SLOT})
