tesk_group_module(RENDER tesk_render_stills
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stills.cpp
  DEPS tesk_render_gpu)
