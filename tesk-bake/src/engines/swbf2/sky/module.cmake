tesk_group_module(BAKE tesk_bake_swbf2_sky
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sky.cpp
  DEPS tesk_core tesk_bake_atlas tesk_bake_cubemap tesk_bake_ir tesk_bake_swbf2_ucfb tesk_bake_swbf2_cfg
       tesk_bake_swbf2_light)

tesk_test(tesk_bake_swbf2_sky_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/swbf2/sky/sky_test.cpp
  DEPS tesk_bake_swbf2_sky)
