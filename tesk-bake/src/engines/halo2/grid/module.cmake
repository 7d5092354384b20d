tesk_group_module(BAKE tesk_bake_halo2_grid
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/grid.cpp
  DEPS tesk_core tesk_lighting tesk_level tesk_trace tesk_bake_ir tesk_bake_report tesk_bake_lightgrid tesk_bake_assemble)

tesk_test(tesk_bake_halo2_grid_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/halo2/grid_test.cpp
  DEPS tesk_bake_halo2_grid)
