tesk_group_module(BAKE tesk_bake_source_skybox3d
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/skybox3d.cpp
  DEPS tesk_core tesk_bake_entities tesk_bake_source_bsp)

tesk_test(tesk_bake_source_skybox3d_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/skybox3d/skybox3d_test.cpp
  DEPS tesk_bake_source_skybox3d tesk_bake_sourceents)
