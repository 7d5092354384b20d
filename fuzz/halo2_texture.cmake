tesk_fuzz(fuzz_halo2_texture SOURCES ${CMAKE_CURRENT_LIST_DIR}/halo2_texture.cpp DEPS tesk_bake_halo2_texture)
