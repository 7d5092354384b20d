tesk_fuzz(fuzz_iw_fastfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/iw_fastfile.cpp DEPS tesk_bake_iw_fastfile)
