tesk_fuzz(fuzz_form_tags SOURCES ${CMAKE_CURRENT_LIST_DIR}/form_tags.cpp DEPS tesk_app_bake_form)
