tesk_fuzz(fuzz_iw_matread SOURCES ${CMAKE_CURRENT_LIST_DIR}/iw_matread.cpp DEPS tesk_bake_iw_matread)
