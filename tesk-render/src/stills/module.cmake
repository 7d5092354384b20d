tesk_group_module(RENDER tesk_render_stills
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stills.cpp
  DEPS tesk_render_gpu tesk_render_renderer tesk_render_scene tesk_render_camera tesk_level)

tesk_test(tesk_render_stills_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/stills/stills_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/gpu/gpu_env.cpp
  DEPS tesk_render_stills tesk_embed)
if(TARGET tesk_render_stills_tests)
  target_include_directories(tesk_render_stills_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk/tests)
endif()
