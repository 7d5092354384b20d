find_package(ZLIB REQUIRED)
tesk_bench(bench_iw
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/iw.cpp
  DEPS tesk_bake_iw_fastfile tesk_bake_iw_zone ZLIB::ZLIB)
# The zone and fastfile writers of the tests build the fixtures.
target_include_directories(bench_iw PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests/engines/iw)
