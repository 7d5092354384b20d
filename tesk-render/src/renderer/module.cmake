tesk_group_module(RENDER tesk_render_renderer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/renderer.cpp
  DEPS tesk_render_gpu tesk_render_pipelines tesk_render_textures tesk_render_camera tesk_render_scene
       tesk_render_overlay tesk_render_style)

tesk_test(tesk_render_renderer_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/renderer/renderer_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/gpu/gpu_env.cpp
  DEPS tesk_render_renderer tesk_render_stills)
