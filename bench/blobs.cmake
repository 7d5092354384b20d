tesk_bench(bench_blobs SOURCES ${CMAKE_CURRENT_LIST_DIR}/blobs.cpp DEPS tesk_bake_blobs PkgConfig::ZSTD)
if(TARGET bench_blobs)
  target_include_directories(bench_blobs PRIVATE ${CMAKE_SOURCE_DIR}/tesk/tests)
endif()
