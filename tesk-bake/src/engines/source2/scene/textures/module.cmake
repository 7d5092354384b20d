tesk_group_module(BAKE tesk_bake_source2_textures
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/textures.cpp
  DEPS tesk_core tesk_geometry tesk_bake_atlas tesk_bake_materials tesk_bake_report tesk_bake_source2_texture
    tesk_bake_source2_vfs tesk_bake_source2_resource)

tesk_test(tesk_bake_source2_textures_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source2/scene/textures_test.cpp
  DEPS tesk_bake_source2_textures
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
