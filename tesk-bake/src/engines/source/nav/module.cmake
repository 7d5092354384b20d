tesk_group_module(BAKE tesk_bake_source_nav
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nav.cpp
  DEPS tesk_core tesk_bake_source_readers)

tesk_test(tesk_bake_source_nav_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/nav/nav_test.cpp
  DEPS tesk_bake_source_nav
  # Hostile inputs must fail without any large allocation.
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
