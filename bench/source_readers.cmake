if(NOT TARGET PkgConfig::LZMA)
  pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
endif()
tesk_bench(bench_source_readers SOURCES ${CMAKE_CURRENT_LIST_DIR}/source_readers.cpp
  DEPS tesk_bake_source_bsp tesk_bake_source_vtf tesk_bake_lzma tesk_bc PkgConfig::LZMA)
