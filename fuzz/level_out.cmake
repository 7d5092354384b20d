tesk_fuzz(fuzz_level_out SOURCES ${CMAKE_CURRENT_LIST_DIR}/level_out.cpp DEPS tesk_app_bake_form)
