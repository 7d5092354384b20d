tesk_group_module(BAKE tesk_bake_source_grid
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/grid.cpp
  DEPS tesk_core tesk_bake_ir tesk_bake_source_bsp)

tesk_test(tesk_bake_source_grid_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/grid/grid_test.cpp
  DEPS tesk_bake_source_grid)
