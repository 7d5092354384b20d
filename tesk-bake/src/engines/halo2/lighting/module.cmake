tesk_group_module(BAKE tesk_bake_halo2_lighting
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lighting.cpp
  DEPS tesk_core tesk_bake_ir tesk_bake_report tesk_bake_halo2_cache tesk_bake_halo2_vfs tesk_bake_halo2_tags
    tesk_bake_halo2_section tesk_bake_halo2_texture)

tesk_test(tesk_bake_halo2_lighting_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/halo2/lighting_test.cpp
  DEPS tesk_bake_halo2_lighting)
