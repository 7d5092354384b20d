tesk_group_module(BAKE tesk_bake_source_vtf
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vtf.cpp
  DEPS tesk_core tesk_bc tesk_bake_source_readers)

tesk_test(tesk_bake_source_vtf_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/vtf/vtf_test.cpp
  DEPS tesk_bake_source_vtf squish
  # Hostile inputs must fail without any large allocation.
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
if(TESK_TESTS)
  tesk_test_target(tesk_bake_source_vtf_tests test)
  target_compile_definitions(${test} PRIVATE
    TESK_VTF_ORACLE_PY="${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/vtf/vtf_oracle.py"
    TESK_PIL_DECODE_PY="${CMAKE_SOURCE_DIR}/tesk/tests/bc/pil_decode.py")
endif()
