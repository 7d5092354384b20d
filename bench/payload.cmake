tesk_bench(bench_payload
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/payload.cpp
  DEPS tesk_payload PkgConfig::ZSTD)
