tesk_group_module(BAKE tesk_bake_iw_probe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/probe.cpp
  DEPS tesk_core tesk_bc tesk_bake_iw_zone)

tesk_test(tesk_bake_iw_probe_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw/probe_test.cpp
  DEPS tesk_bake_iw_probe squish
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
