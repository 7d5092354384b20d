tesk_fuzz(fuzz_halo2_cache SOURCES ${CMAKE_CURRENT_LIST_DIR}/halo2_cache.cpp DEPS tesk_bake_halo2_cache)
