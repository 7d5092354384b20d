tesk_fuzz(fuzz_halo2_section SOURCES ${CMAKE_CURRENT_LIST_DIR}/halo2_section.cpp DEPS tesk_bake_halo2_section)
