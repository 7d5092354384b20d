tesk_bench(bench_source_props SOURCES ${CMAKE_CURRENT_LIST_DIR}/source_props.cpp
  DEPS tesk_bake_source_bake tesk_bake_source_scene tesk_bake_source_grid tesk_bake_source_probe lzma)
# The synthetic game and its models come from the Source tests' writers.
target_include_directories(bench_source_props PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests)
