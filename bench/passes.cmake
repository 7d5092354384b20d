tesk_bench(bench_passes SOURCES ${CMAKE_CURRENT_LIST_DIR}/passes.cpp
  DEPS tesk_bake_acoustics tesk_bake_deathmatch)
target_include_directories(bench_passes PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests)
target_include_directories(bench_passes PRIVATE ${CMAKE_SOURCE_DIR}/tesk-trace/tests)
