tesk_bench(bench_source2_scene SOURCES ${CMAKE_CURRENT_LIST_DIR}/source2_scene.cpp
  DEPS tesk_bake_source2_build tesk_bake_source2_models tesk_bake_source2_collision tesk_bake_source2_entities tesk_bake_source2_kv3
       PkgConfig::ZSTD)
target_include_directories(bench_source2_scene PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests)
