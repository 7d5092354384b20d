tesk_bench(bench_gpu SOURCES ${CMAKE_CURRENT_LIST_DIR}/gpu.cpp DEPS tesk_render)
