tesk_bench(bench_cubemap
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cubemap.cpp
  DEPS tesk_bake_cubemap)
