tesk_group_module(BAKE tesk_bake_apex_vfs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vfs.cpp
  DEPS tesk_core tesk_bake_bytes tesk_bake_kestrune tesk_bake_report tesk_bake_steam tesk_bake_apex_rpak tesk_bake_apex_starpak kestrune)

tesk_test(tesk_bake_apex_vfs_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/apex/vfs/vfs_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/apex/support/rpak_writer.cpp
  DEPS tesk_bake_apex_vfs kestrune_test_encoder
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
if(TESK_TESTS)
  tesk_test_target(tesk_bake_apex_vfs_tests test)
  target_compile_definitions(${test} PRIVATE
    TESK_APEX_PAK_PY="${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/apex/support/write_pak.py")
endif()

# The readers' shared state under plain threads, for the ThreadSanitizer step.
tesk_test(tesk_bake_apex_race_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/apex/race/race_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/apex/support/rpak_writer.cpp
  DEPS tesk_bake_apex_vfs kestrune_test_encoder)
