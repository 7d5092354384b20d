tesk_group_module(BAKE tesk_bake_lightgrid
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lightgrid.cpp
  DEPS tesk_core tesk_lighting tesk_bake_ir tesk_bake_report tesk_bake_atlas)

tesk_test(tesk_bake_lightgrid_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/images/lightgrid/lightgrid_test.cpp
  DEPS tesk_bake_lightgrid)
