tesk_fuzz(fuzz_s2_cubemaps SOURCES ${CMAKE_CURRENT_LIST_DIR}/s2_cubemaps.cpp DEPS tesk_bake_source2_cubemaps)
