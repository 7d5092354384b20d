tesk_group_module(BAKE tesk_bake_source_phy
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/phy.cpp
  DEPS tesk_core tesk_bake_source_readers tesk_bake_keyvalues tesk_bake_entities)

tesk_test(tesk_bake_source_phy_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/phy/phy_test.cpp
  DEPS tesk_bake_source_phy
  # Hostile inputs must fail without any large allocation.
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
