tesk_group_module(BAKE tesk_bake_swbf2_collision
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/collision.cpp
  DEPS tesk_core tesk_bake_ir tesk_bake_hull tesk_bake_swbf2_ucfb tesk_bake_swbf2_world tesk_bake_swbf2_vfs)

tesk_test(tesk_bake_swbf2_collision_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/swbf2/collision/collision_test.cpp
  DEPS tesk_bake_swbf2_collision)
