tesk_group_module(BAKE tesk_bake_source2_lighting
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lighting.cpp
  DEPS tesk_core tesk_bake_ir tesk_bake_source2_entities tesk_bake_source2_texture tesk_bake_source2_world
    tesk_bake_source2_vfs)

tesk_test(tesk_bake_source2_lighting_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source2/scene/lighting_test.cpp
  DEPS tesk_bake_source2_lighting
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
