tesk_group_module(RENDER tesk_render_textures
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/textures.cpp
  DEPS tesk_render_gpu tesk_bc)
