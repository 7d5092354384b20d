tesk_bench(bench_bc
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bc.cpp
  DEPS tesk_bc)
