tesk_bench(bench_reflex_scene SOURCES ${CMAKE_CURRENT_LIST_DIR}/reflex_scene.cpp
  DEPS tesk_bake_reflex_build deflate)
# The fixtures come from the tests' format writers.
target_include_directories(bench_reflex_scene PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests)
