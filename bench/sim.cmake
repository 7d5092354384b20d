tesk_bench(bench_sim SOURCES ${CMAKE_CURRENT_LIST_DIR}/sim.cpp DEPS tesk_sim)
