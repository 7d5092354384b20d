tesk_group_module(BAKE tesk_bake_source_nav
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nav.cpp
  DEPS tesk_core tesk_bake_source_readers)

tesk_test(tesk_bake_source_nav_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/nav/nav_test.cpp
  DEPS tesk_bake_source_nav)
