tesk_bench(bench_level_read
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/level_read.cpp
  DEPS tesk_level PkgConfig::ZSTD)
target_include_directories(bench_level_read PRIVATE ${CMAKE_SOURCE_DIR}/tesk/tests)
