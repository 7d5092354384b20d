tesk_group_module(BAKE tesk_bake_halo2_material
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shader.cpp ${CMAKE_CURRENT_LIST_DIR}/materials.cpp
  DEPS tesk_core tesk_geometry tesk_symbols tesk_bake_ir tesk_bake_report tesk_bake_atlas tesk_bake_halo2_cache
    tesk_bake_halo2_vfs tesk_bake_halo2_tags tesk_bake_halo2_texture)

tesk_test(tesk_bake_halo2_material_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/halo2/shader_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/halo2/materials_test.cpp
  DEPS tesk_bake_halo2_material)
