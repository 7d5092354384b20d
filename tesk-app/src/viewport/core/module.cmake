# The viewport's record as the shell makes and reads it.
tesk_group_module(APP tesk_app_viewport_core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/viewport.cpp
  DEPS tesk_app_view_debug tesk_render_gpu tesk_render_camera)
