# The Blaze message codec's unit tests.
list(APPEND TAVRELO_UNIT_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/byte_reader_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/wire_text_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/text_scan_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/tdf_decoder_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/tdf_encoder_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/tdf_list_map_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/blaze_packet_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/tdf_memory_budget_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/request_memory_test.cc
)
# Tests that make allocations fail, in a binary of their own (tests/CMakeLists.txt).
list(APPEND TAVRELO_ALLOCATION_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/failing_allocations.cc
  ${CMAKE_CURRENT_LIST_DIR}/temp_dir.cc
  ${CMAKE_CURRENT_LIST_DIR}/blaze_packet_allocation_test.cc
)
