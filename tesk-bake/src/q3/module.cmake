tesk_group_module(BAKE tesk_bake_q3
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/entities.cpp
  DEPS tesk_core)

tesk_test(tesk_bake_q3_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/q3/entities_test.cpp
  DEPS tesk_bake_q3)
