find_library(TESK_MESHOPTIMIZER meshoptimizer)
if(TESK_MESHOPTIMIZER)
  tesk_bench(bench_source2 SOURCES ${CMAKE_CURRENT_LIST_DIR}/source2.cpp
    DEPS tesk_bake_source2_vfs tesk_bake_source2_mesh tesk_bake_source2_texture tesk_bake_source2_kv3
         ${TESK_MESHOPTIMIZER} PkgConfig::ZSTD)
  target_include_directories(bench_source2 PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests)
endif()
