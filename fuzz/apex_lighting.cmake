tesk_fuzz(fuzz_apex_lighting SOURCES ${CMAKE_CURRENT_LIST_DIR}/apex_lighting.cpp DEPS tesk_bake_apex_lighting)
