tesk_group_module(BAKE tesk_bake_swbf2_material
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/material.cpp
  DEPS tesk_core tesk_geometry tesk_symbols tesk_bake_ir tesk_bake_report tesk_bake_atlas
    tesk_bake_swbf2_vfs tesk_bake_swbf2_texture)

tesk_test(tesk_bake_swbf2_material_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/swbf2/material/material_test.cpp
  DEPS tesk_bake_swbf2_material)
