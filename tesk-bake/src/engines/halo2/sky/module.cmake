tesk_group_module(BAKE tesk_bake_halo2_sky
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/render.cpp ${CMAKE_CURRENT_LIST_DIR}/sky.cpp
  DEPS tesk_core tesk_bake_cubemap tesk_bake_ir tesk_bake_report tesk_bake_halo2_cache tesk_bake_halo2_vfs
    tesk_bake_halo2_tags tesk_bake_halo2_section tesk_bake_halo2_material)

tesk_test(tesk_bake_halo2_sky_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/halo2/sky_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/halo2/sky_pieces_test.cpp
  DEPS tesk_bake_halo2_sky)
