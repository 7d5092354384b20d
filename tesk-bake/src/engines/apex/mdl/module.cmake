tesk_group_module(BAKE tesk_bake_apex_mdl
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bytes.cpp ${CMAKE_CURRENT_LIST_DIR}/mdl.cpp ${CMAKE_CURRENT_LIST_DIR}/collision.cpp
  DEPS tesk_core tesk_bake_ir tesk_bake_kestrune tesk_bake_apex_rpak tesk_bake_apex_vfs tesk_bake_apex_bvh
       tesk_bake_apex_collision)

tesk_test(tesk_bake_apex_mdl_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/apex/mdl/mdl_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/apex/support/rpak_writer.cpp
  DEPS tesk_bake_apex_mdl kestrune_test_encoder
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
