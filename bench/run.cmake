tesk_bench(bench_run SOURCES ${CMAKE_CURRENT_LIST_DIR}/run.cpp DEPS tesk_bake_run tesk_bake_dispatch tesk_bake_shots tesk_embed)
