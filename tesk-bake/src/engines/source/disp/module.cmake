tesk_group_module(BAKE tesk_bake_source_disp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/disp.cpp
  DEPS tesk_core tesk_bake_source_bsp)

tesk_test(tesk_bake_source_disp_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/disp/disp_test.cpp
  DEPS tesk_bake_source_disp)
