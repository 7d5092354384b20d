tesk_bench(bench_trace SOURCES ${CMAKE_CURRENT_LIST_DIR}/trace.cpp DEPS tesk_trace)
target_include_directories(bench_trace PRIVATE ${CMAKE_SOURCE_DIR}/tesk-trace/tests)
