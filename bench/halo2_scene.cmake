tesk_bench(bench_halo2_scene SOURCES ${CMAKE_CURRENT_LIST_DIR}/halo2_scene.cpp
  DEPS tesk_core tesk_bake_halo2_scene tesk_bake_halo2_grid tesk_bake_halo2_lighting)
if(TARGET bench_halo2_scene)
  target_include_directories(bench_halo2_scene PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests)
endif()
