tesk_fuzz(fuzz_panels_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/panels_text.cpp DEPS tesk_app_inspect tesk_app_library
  tesk_app_properties tesk_app_outliner)
