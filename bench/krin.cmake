tesk_bench(bench_krin SOURCES ${CMAKE_CURRENT_LIST_DIR}/krin.cpp DEPS tesk_krin PkgConfig::ZSTD)
