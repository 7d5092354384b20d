tesk_fuzz(fuzz_pickers SOURCES ${CMAKE_CURRENT_LIST_DIR}/pickers.cpp DEPS tesk_app_pickers)
