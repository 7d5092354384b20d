tesk_group_module(BAKE tesk_bake_source_io
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/io.cpp ${CMAKE_CURRENT_LIST_DIR}/round_fates_plain.cpp
  DEPS tesk_core tesk_bake_entities)

tesk_test(tesk_bake_source_io_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/io/io_test.cpp
  DEPS tesk_bake_source_io)
