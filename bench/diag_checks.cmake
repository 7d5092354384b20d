tesk_bench(bench_diag_checks SOURCES ${CMAKE_CURRENT_LIST_DIR}/diag_checks.cpp DEPS tesk_diag_checks tesk_level tesk_bake_dispatch)
