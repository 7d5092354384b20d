tesk_group_module(BAKE tesk_bake_swbf2_terrain
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/terrain.cpp
  DEPS tesk_core tesk_bake_ir tesk_bake_report tesk_bake_swbf2_ucfb tesk_bake_swbf2_vfs tesk_bake_swbf2_world
       tesk_bake_swbf2_material)

tesk_test(tesk_bake_swbf2_terrain_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/swbf2/terrain/terrain_test.cpp
  DEPS tesk_bake_swbf2_terrain)
