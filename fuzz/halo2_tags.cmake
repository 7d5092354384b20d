tesk_fuzz(fuzz_halo2_tags SOURCES ${CMAKE_CURRENT_LIST_DIR}/halo2_tags.cpp DEPS tesk_bake_halo2_tags)
