tesk_bench(bench_iw_material
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/iw_material.cpp
  DEPS tesk_bake_iw_matread)
