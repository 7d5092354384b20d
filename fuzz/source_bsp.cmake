tesk_fuzz(fuzz_source_bsp SOURCES ${CMAKE_CURRENT_LIST_DIR}/source_bsp.cpp DEPS tesk_bake_source_bsp)
