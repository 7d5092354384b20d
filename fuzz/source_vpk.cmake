tesk_fuzz(fuzz_source_vpk SOURCES ${CMAKE_CURRENT_LIST_DIR}/source_vpk.cpp DEPS tesk_bake_vpk)
