tesk_bench(bench_q3bake SOURCES ${CMAKE_CURRENT_LIST_DIR}/q3bake.cpp DEPS tesk_bake_q3bake)
