tesk_fuzz(fuzz_s2_sky SOURCES ${CMAKE_CURRENT_LIST_DIR}/s2_sky.cpp DEPS tesk_bake_source2_sky)
