tesk_bench(bench_source_build SOURCES ${CMAKE_CURRENT_LIST_DIR}/source_build.cpp
  DEPS tesk_bake_source_scene tesk_bake_source_disp tesk_bake_source_io PkgConfig::LZMA)
# The synthetic map comes from the scene tests' map builder.
target_include_directories(bench_source_build PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests)
