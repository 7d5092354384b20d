tesk_bench(bench_symbols SOURCES ${CMAKE_CURRENT_LIST_DIR}/symbols.cpp DEPS tesk_symbols PkgConfig::ZSTD)
