tesk_group_module(RENDER tesk_render_overlay
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlay.cpp
  DEPS tesk_render_gpu)
