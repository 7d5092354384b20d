tesk_bench(bench_assemble SOURCES ${CMAKE_CURRENT_LIST_DIR}/assemble.cpp DEPS tesk_bake_assemble)
