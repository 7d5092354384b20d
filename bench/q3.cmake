if(NOT TARGET PkgConfig::DEFLATE)
  pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
endif()
tesk_bench(bench_q3 SOURCES ${CMAKE_CURRENT_LIST_DIR}/q3.cpp DEPS tesk_bake_q3 PkgConfig::DEFLATE)
