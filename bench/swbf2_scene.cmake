tesk_bench(bench_swbf2_scene SOURCES ${CMAKE_CURRENT_LIST_DIR}/swbf2_scene.cpp
  DEPS tesk_bake_swbf2_scene tesk_bake_swbf2_terrain tesk_bake_swbf2_collision)
# The fixtures come from the tests' chunk writers.
target_include_directories(bench_swbf2_scene PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests)
