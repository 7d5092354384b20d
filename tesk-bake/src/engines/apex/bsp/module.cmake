tesk_group_module(BAKE tesk_bake_apex_bsp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bsp.cpp
  DEPS tesk_core tesk_bake_bytes tesk_bake_apex_vfs)

tesk_test(tesk_bake_apex_bsp_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/apex/bsp/bsp_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/apex/support/rpak_writer.cpp
  DEPS tesk_bake_apex_bsp kestrune_test_encoder
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
