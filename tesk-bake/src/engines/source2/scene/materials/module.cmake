tesk_group_module(BAKE tesk_bake_source2_materials
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/materials.cpp
  DEPS tesk_core tesk_geometry tesk_symbols tesk_bake_ir tesk_bake_report tesk_bake_source2_textures
    tesk_bake_source2_material tesk_bake_source2_slots tesk_bake_source2_kv3 tesk_bake_source2_resource
    tesk_bake_source2_vfs tesk_bake_surfaceprops)

tesk_test(tesk_bake_source2_materials_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source2/scene/materials_test.cpp
  DEPS tesk_bake_source2_materials
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
