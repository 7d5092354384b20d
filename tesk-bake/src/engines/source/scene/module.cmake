tesk_group_module(BAKE tesk_bake_source_scene
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/textures.cpp
  DEPS tesk_core tesk_bake_atlas tesk_bake_source_vfs tesk_bake_source_vtf)

tesk_test(tesk_bake_source_scene_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/scene/textures_test.cpp
  DEPS tesk_bake_source_scene)
