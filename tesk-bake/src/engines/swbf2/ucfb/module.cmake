tesk_group_module(BAKE tesk_bake_swbf2_ucfb
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ucfb.cpp
  DEPS tesk_core)

tesk_test(tesk_bake_swbf2_ucfb_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/swbf2/ucfb/ucfb_test.cpp
  DEPS tesk_bake_swbf2_ucfb)
