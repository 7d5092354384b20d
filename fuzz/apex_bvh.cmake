tesk_fuzz(fuzz_apex_bvh SOURCES ${CMAKE_CURRENT_LIST_DIR}/apex_bvh.cpp DEPS tesk_bake_apex_bvh tesk_bake_apex_collision)
