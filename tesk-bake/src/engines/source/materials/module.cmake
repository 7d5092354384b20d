tesk_group_module(BAKE tesk_bake_source_materials
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/textures.cpp
    ${CMAKE_CURRENT_LIST_DIR}/materials.cpp
  DEPS tesk_core tesk_geometry tesk_symbols tesk_bake_atlas tesk_bake_ir tesk_bake_report tesk_bake_source_vfs
    tesk_bake_source_vtf tesk_bake_source_vmt tesk_bake_surfaceprops)

tesk_test(tesk_bake_source_materials_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/materials/textures_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/materials/materials_test.cpp
  DEPS tesk_bake_source_materials tesk_bake_vpk tesk_bake_pk3)
