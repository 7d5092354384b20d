tesk_fuzz(fuzz_s2_vtex SOURCES ${CMAKE_CURRENT_LIST_DIR}/s2_vtex.cpp DEPS tesk_bake_source2_texture)
