tesk_fuzz(fuzz_halo2_collision SOURCES ${CMAKE_CURRENT_LIST_DIR}/halo2_collision.cpp DEPS tesk_bake_halo2_collision)
