tesk_group_module(BAKE tesk_bake_source2_sky
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sky.cpp
  DEPS tesk_core tesk_bake_cubemap tesk_bake_atlas tesk_bake_source2_material tesk_bake_source2_texture
    tesk_bake_source2_entities tesk_bake_source2_vfs tesk_bake_ir PkgConfig::STB)

tesk_test(tesk_bake_source2_sky_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source2/scene/sky_test.cpp
  DEPS tesk_bake_source2_sky
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
