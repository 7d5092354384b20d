# The drawing helpers and pictures every panel shares.
tesk_group_module(APP tesk_app_ui_draw
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/helpers.cpp ${CMAKE_CURRENT_LIST_DIR}/picture.cpp
  DEPS tesk_app_shell tesk_app_ui_rgba tesk_imgui)
