tesk_group_module(BAKE tesk_bake_source_mdl
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/mdl.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pose.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mesh_avx2.cpp
    ${CMAKE_CURRENT_LIST_DIR}/strips.cpp
  DEPS tesk_core tesk_bake_source_readers)
# Reached only after a run-time check of the processor; its sums must not be fused.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/mesh_avx2.cpp PROPERTIES COMPILE_OPTIONS "-mavx2;-ffp-contract=off"
                            SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)

tesk_test(tesk_bake_source_mdl_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/mdl/mdl_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/mdl/pose_test.cpp
  DEPS tesk_bake_source_mdl
  # Hostile inputs must fail without any large allocation.
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
if(TESK_TESTS)
  tesk_test_target(tesk_bake_source_mdl_tests test)
  target_compile_definitions(${test} PRIVATE
    TESK_POSE_ORACLE_PY="${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/mdl/pose_oracle.py")
endif()
