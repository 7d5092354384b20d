tesk_group_module(BAKE tesk_bake_apex_sprp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sprp.cpp
  DEPS tesk_core tesk_bake_apex_bsp)

tesk_test(tesk_bake_apex_sprp_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/apex/sprp/sprp_test.cpp
  DEPS tesk_bake_apex_sprp)
