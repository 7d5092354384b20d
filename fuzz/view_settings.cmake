tesk_fuzz(fuzz_view_settings
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/view_settings.cpp
  DEPS tesk_app_view_debug)
