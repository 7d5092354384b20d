tesk_bench(bench_source_fs SOURCES ${CMAKE_CURRENT_LIST_DIR}/source_fs.cpp
  DEPS tesk_bake_vpk tesk_bake_source_vfs tesk_bake_keyvalues)
target_include_directories(bench_source_fs PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests)
