tesk_bench(bench_trace SOURCES ${CMAKE_CURRENT_LIST_DIR}/trace.cpp DEPS tesk_trace)
