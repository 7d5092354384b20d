tesk_fuzz(fuzz_scene_gpu
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scene_gpu.cpp
  DEPS tesk_render_renderer tesk_render_stills)
if(TARGET fuzz_scene_gpu)
  target_include_directories(fuzz_scene_gpu PRIVATE ${CMAKE_SOURCE_DIR}/tesk/tests)
endif()
