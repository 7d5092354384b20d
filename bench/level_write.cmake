tesk_bench(bench_level_write
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/level_write.cpp
  DEPS tesk_embed PkgConfig::ZSTD)
