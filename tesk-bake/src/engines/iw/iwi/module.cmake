tesk_group_module(BAKE tesk_bake_iw_iwi
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/iwi.cpp
  DEPS tesk_core tesk_bc tesk_bake_atlas)

# libsquish encodes the DXT fixtures independently of the decoder under test.
tesk_test(tesk_bake_iw_iwi_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw/iwi_test.cpp
  DEPS tesk_bake_iw_iwi squish
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
