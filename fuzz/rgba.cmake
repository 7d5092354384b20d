tesk_fuzz(fuzz_rgba SOURCES ${CMAKE_CURRENT_LIST_DIR}/rgba.cpp DEPS tesk_app_ui_rgba)
