tesk_group_module(BAKE tesk_bake_apex_collision
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/collision.cpp
  DEPS tesk_core tesk_bake_ir tesk_bake_report tesk_bake_apex_bvh)

tesk_test(tesk_bake_apex_collision_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/apex/collision/collision_test.cpp
  DEPS tesk_bake_apex_collision)
