tesk_bench(bench_reflex_assets SOURCES ${CMAKE_CURRENT_LIST_DIR}/reflex_assets.cpp
  DEPS tesk_bake_reflex_map tesk_bake_reflex_assets)
# The fixtures come from the tests' format writers.
target_include_directories(bench_reflex_assets PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests)
