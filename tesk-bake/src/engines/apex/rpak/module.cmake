tesk_group_module(BAKE tesk_bake_apex_rpak
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rpak.cpp
  DEPS tesk_core tesk_bake_bytes tesk_bake_kestrune kestrune)

tesk_test(tesk_bake_apex_rpak_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/apex/rpak/rpak_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/apex/support/rpak_writer.cpp
  DEPS tesk_bake_apex_rpak kestrune_test_encoder
  # Hostile headers must fail without any large allocation.
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
