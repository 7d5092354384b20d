tesk_group_module(BAKE tesk_bake_source2_material
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/material.cpp
  DEPS tesk_core tesk_geometry tesk_bake_source2_kv3)

tesk_test(tesk_bake_source2_material_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source2/resources/material_test.cpp
  DEPS tesk_bake_source2_material)
