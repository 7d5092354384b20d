tesk_fuzz(fuzz_s2_lighting SOURCES ${CMAKE_CURRENT_LIST_DIR}/s2_lighting.cpp DEPS tesk_bake_source2_lighting)
