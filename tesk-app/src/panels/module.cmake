# The records of the panels that the shell's frame cycle and layout touch.
tesk_group_module(APP tesk_app_panels
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/panels.cpp ${CMAKE_CURRENT_LIST_DIR}/sections.cpp
  DEPS tesk_core tesk_app_settings tesk_app_worker tesk_app_ui_draw tesk_imgui)
