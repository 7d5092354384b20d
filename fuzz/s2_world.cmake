tesk_fuzz(fuzz_s2_world SOURCES ${CMAKE_CURRENT_LIST_DIR}/s2_world.cpp DEPS tesk_bake_source2_world)
