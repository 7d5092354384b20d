if(NOT TARGET PkgConfig::LZMA)
  pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
endif()
tesk_bench(bench_lzma SOURCES ${CMAKE_CURRENT_LIST_DIR}/lzma.cpp DEPS tesk_bake_lzma PkgConfig::LZMA)
