if(NOT TARGET PkgConfig::LZMA)
  pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
endif()
tesk_bench(bench_kestrune SOURCES ${CMAKE_CURRENT_LIST_DIR}/kestrune.cpp
  DEPS tesk_bake_kestrune kestrune_test_encoder PkgConfig::LZMA PkgConfig::ZSTD)
