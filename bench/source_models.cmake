tesk_bench(bench_source_models SOURCES ${CMAKE_CURRENT_LIST_DIR}/source_models.cpp
  DEPS tesk_bake_source_mdl tesk_bake_source_props tesk_bake_source_scene tesk_bake_report)
target_include_directories(bench_source_models PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests)
