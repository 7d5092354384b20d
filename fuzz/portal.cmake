tesk_fuzz(fuzz_portal SOURCES ${CMAKE_CURRENT_LIST_DIR}/portal.cpp DEPS tesk_app_pickers)
