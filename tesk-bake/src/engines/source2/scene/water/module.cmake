tesk_group_module(BAKE tesk_bake_source2_water
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/water.cpp
  DEPS tesk_core tesk_symbols tesk_bake_ir tesk_bake_report tesk_bake_source2_materials)

tesk_test(tesk_bake_source2_water_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source2/scene/water_test.cpp
  DEPS tesk_bake_source2_water)
