tesk_fuzz(fuzz_halo2_sky_raster SOURCES ${CMAKE_CURRENT_LIST_DIR}/halo2_sky_raster.cpp DEPS tesk_bake_halo2_sky)
