tesk_fuzz(fuzz_s2_lights SOURCES ${CMAKE_CURRENT_LIST_DIR}/s2_lights.cpp DEPS tesk_bake_source2_lights)
