# The redirector service's tests.
list(APPEND TAVRELO_UNIT_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/read_content_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/router_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/setting_checks_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/text_conversions_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/hub_connection_test.cc
)
# End-to-end: the real server on ports 42127 and 42230.
set(TAVRELO_E2E_HARNESS
  ${CMAKE_CURRENT_LIST_DIR}/child_process.cc
  ${CMAKE_CURRENT_LIST_DIR}/thread_waits.cc
  ${CMAKE_CURRENT_LIST_DIR}/temp_dir.cc
  ${CMAKE_CURRENT_LIST_DIR}/server_harness.cc
)
list(APPEND TAVRELO_E2E_TESTS
  ${TAVRELO_E2E_HARNESS}
  ${CMAKE_CURRENT_LIST_DIR}/blaze_hub_e2e_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/http_hub_e2e_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/ssl_server_e2e_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/ssl_server_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/fault_e2e_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/body_memory_e2e_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/hub_connection_e2e_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/read_content_e2e_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/idle_sessions_e2e_test.cc
)
# End-to-end, where send buffers are small (tests/CMakeLists.txt runs them apart).
list(APPEND TAVRELO_SMALL_BUFFER_E2E_TESTS
  ${TAVRELO_E2E_HARNESS}
  ${CMAKE_CURRENT_LIST_DIR}/stuck_reader_e2e_test.cc
)
# The running server driven by the command-line clients openssl s_client and curl.
add_test(NAME service_smoke_test
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/smoke_test.sh $<TARGET_FILE:bf_tavrelo>)
set_tests_properties(service_smoke_test PROPERTIES RESOURCE_LOCK tavrelo_ports TIMEOUT 300)
