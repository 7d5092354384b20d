tesk_group_module(BAKE tesk_bake_apex_bvh
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bvh.cpp
  DEPS tesk_core tesk_bake_apex_bsp)

tesk_test(tesk_bake_apex_bvh_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/apex/bvh/bvh_test.cpp
  DEPS tesk_bake_apex_bvh kestrune_test_encoder)
