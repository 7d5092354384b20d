tesk_group_module(BAKE tesk_bake_bytes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bytes.cpp
  DEPS tesk_core)

tesk_test(tesk_bake_bytes_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/readers/bytes/bytes_test.cpp
  DEPS tesk_bake_bytes)
