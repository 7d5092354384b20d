find_package(ZLIB REQUIRED)
tesk_bench(bench_iw_bake
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/iw_bake.cpp
  DEPS tesk_bake_iw_bake tesk_bake_iw_zone ZLIB::ZLIB squish)
# The worker tests' synthetic install and the writers under it.
target_include_directories(bench_iw_bake PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests
                           ${CMAKE_SOURCE_DIR}/tesk-bake/tests/engines/iw)
pkg_check_modules(TESK_BENCH_IW_DEFLATE REQUIRED IMPORTED_TARGET libdeflate)  # the fixtures' ZIP writer
target_link_libraries(bench_iw_bake PRIVATE PkgConfig::TESK_BENCH_IW_DEFLATE)
