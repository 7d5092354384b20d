tesk_group_module(BAKE tesk_bake_halo2_collision
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/collision.cpp
  DEPS tesk_core tesk_bake_halo2_cache tesk_bake_hull tesk_bake_ir)

tesk_test(tesk_bake_halo2_collision_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/halo2/collision_test.cpp
  DEPS tesk_bake_halo2_collision tesk_bake_ir)
