tesk_bench(bench_json
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/json.cpp
  DEPS tesk_core)
