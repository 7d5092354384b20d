tesk_fuzz(fuzz_halo2_shader SOURCES ${CMAKE_CURRENT_LIST_DIR}/halo2_shader.cpp DEPS tesk_bake_halo2_material)
