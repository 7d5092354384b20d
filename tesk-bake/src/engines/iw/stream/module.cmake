tesk_group_module(BAKE tesk_bake_iw_stream
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stream.cpp
  DEPS tesk_core)

tesk_test(tesk_bake_iw_stream_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw/stream_test.cpp
  DEPS tesk_bake_iw_stream)
