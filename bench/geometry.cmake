tesk_bench(bench_geometry
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/geometry.cpp
  DEPS tesk_geometry)
