tesk_bench(bench_vis SOURCES ${CMAKE_CURRENT_LIST_DIR}/vis.cpp DEPS tesk_bake_skyvis tesk_bake_minimap)
target_include_directories(bench_vis PRIVATE ${CMAKE_SOURCE_DIR}/tesk-trace/tests)
