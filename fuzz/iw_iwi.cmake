tesk_fuzz(fuzz_iw_iwi SOURCES ${CMAKE_CURRENT_LIST_DIR}/iw_iwi.cpp DEPS tesk_bake_iw_iwi)
