tesk_bench(bench_diag SOURCES ${CMAKE_CURRENT_LIST_DIR}/diag.cpp DEPS tesk_diag_index tesk_level)
