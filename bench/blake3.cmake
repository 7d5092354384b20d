tesk_bench(bench_blake3
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/blake3.cpp
  DEPS tesk_core)
