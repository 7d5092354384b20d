tesk_fuzz(fuzz_iw_lightmap SOURCES ${CMAKE_CURRENT_LIST_DIR}/iw_lightmap.cpp DEPS tesk_bake_iw_lighting)
