tesk_group_module(BAKE tesk_bake_apex_scene
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/world.cpp
  DEPS tesk_core tesk_bake_ir tesk_bake_apex_bsp tesk_bake_apex_material tesk_bake_apex_props)

tesk_test(tesk_bake_apex_scene_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/apex/scene/world_test.cpp
  DEPS tesk_bake_apex_scene)
