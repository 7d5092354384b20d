tesk_fuzz(fuzz_panels_open SOURCES ${CMAKE_CURRENT_LIST_DIR}/panels_open.cpp DEPS tesk_app_library tesk_app_inspect)
