pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)

tesk_group_module(BAKE tesk_bake_source2_kv3
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/kv3.cpp ${CMAKE_CURRENT_LIST_DIR}/value.cpp
  DEPS tesk_core tesk_bake_bytes PkgConfig::LZ4 PkgConfig::ZSTD)

tesk_test(tesk_bake_source2_kv3_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source2/resources/kv3_test.cpp
  DEPS tesk_bake_source2_kv3
  # Hostile blocks must fail without any large allocation.
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
