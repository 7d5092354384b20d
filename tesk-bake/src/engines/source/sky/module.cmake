tesk_group_module(BAKE tesk_bake_source_sky
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sky.cpp
  DEPS tesk_core tesk_bake_ir tesk_bake_atlas tesk_bake_sky tesk_bake_cubemap tesk_bake_source_vfs tesk_bake_source_vmt
    tesk_bake_source_vtf)

tesk_test(tesk_bake_source_sky_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/sky/sky_test.cpp
  DEPS tesk_bake_source_sky tesk_bake_pk3)
