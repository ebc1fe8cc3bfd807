list(APPEND TAVRELO_UNIT_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/temp_dir.cc
  ${CMAKE_CURRENT_LIST_DIR}/stalled_stdout.cc
  ${CMAKE_CURRENT_LIST_DIR}/thread_waits.cc
  ${CMAKE_CURRENT_LIST_DIR}/console_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/log_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/config_yaml_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/configuration_test.cc
)
list(APPEND TAVRELO_UNIT_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/child_process.cc
  ${CMAKE_CURRENT_LIST_DIR}/child_process_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/host_startup_test.cc
)
