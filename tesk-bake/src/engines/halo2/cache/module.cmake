if(NOT TARGET PkgConfig::DEFLATE)
  pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
endif()

tesk_group_module(BAKE tesk_bake_halo2_cache
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cache.cpp
  DEPS tesk_core tesk_bake_bytes PRIVATE PkgConfig::DEFLATE)

tesk_test(tesk_bake_halo2_cache_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/halo2/cache_test.cpp
  DEPS tesk_bake_halo2_cache
  # Headers claiming huge sizes must fail without any large allocation.
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
