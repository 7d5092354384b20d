tesk_bench(bench_share SOURCES ${CMAKE_CURRENT_LIST_DIR}/share.cpp DEPS tesk_bake_share PkgConfig::ZSTD)
if(TARGET bench_share)
  target_include_directories(bench_share PRIVATE ${CMAKE_SOURCE_DIR}/tesk/tests)
endif()
