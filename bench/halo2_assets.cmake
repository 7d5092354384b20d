if(NOT TARGET PkgConfig::DEFLATE)
  pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
endif()
tesk_bench(bench_halo2_assets SOURCES ${CMAKE_CURRENT_LIST_DIR}/halo2_assets.cpp
  DEPS tesk_core tesk_bc tesk_bake_hull tesk_bake_halo2_cache tesk_bake_halo2_texture tesk_bake_halo2_collision
    tesk_bake_halo2_sky PkgConfig::DEFLATE)
