tesk_group_module(BAKE tesk_bake_source2_cubemaps
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cubemaps.cpp
  DEPS tesk_core tesk_bake_ir tesk_bake_cubemap tesk_bake_source2_entities tesk_bake_source2_texture
    tesk_bake_source2_vfs)

tesk_test(tesk_bake_source2_cubemaps_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source2/scene/cubemaps_test.cpp
  DEPS tesk_bake_source2_cubemaps
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
