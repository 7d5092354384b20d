tesk_group_module(RENDER tesk_render_scene
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/resources.cpp
    ${CMAKE_CURRENT_LIST_DIR}/plan.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scene.cpp
  DEPS tesk_render_gpu tesk_render_pipelines tesk_render_textures tesk_render_style tesk_level)

tesk_test(tesk_render_scene_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/scene/plan_test.cpp
  DEPS tesk_render_scene tesk_embed)
