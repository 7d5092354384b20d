tesk_group_module(BAKE tesk_bake_source_readers
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cursors.cpp
  DEPS tesk_core)

tesk_test(tesk_bake_source_readers_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/readers/cursors_test.cpp
  DEPS tesk_bake_source_readers)
