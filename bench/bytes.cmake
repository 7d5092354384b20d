tesk_bench(bench_bytes SOURCES ${CMAKE_CURRENT_LIST_DIR}/bytes.cpp DEPS tesk_bake_bytes)
