tesk_bench(bench_shots SOURCES ${CMAKE_CURRENT_LIST_DIR}/shots.cpp DEPS tesk_bake_shots)
