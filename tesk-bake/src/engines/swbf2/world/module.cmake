tesk_group_module(BAKE tesk_bake_swbf2_world
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/world.cpp
  DEPS tesk_core tesk_bake_swbf2_ucfb)

tesk_test(tesk_bake_swbf2_world_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/swbf2/world/world_test.cpp
  DEPS tesk_bake_swbf2_world)
