tesk_group_module(BAKE tesk_bake_source2_emit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/emit.cpp ${CMAKE_CURRENT_LIST_DIR}/emit_avx2.cpp
  DEPS tesk_core tesk_bake_ir tesk_bake_source2_mesh tesk_bake_source2_probes)
# Reached only after a run-time check of the processor; its sums must not be fused.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/emit_avx2.cpp PROPERTIES COMPILE_OPTIONS "-mavx2;-ffp-contract=off"
                            SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)

tesk_test(tesk_bake_source2_emit_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source2/scene/emit_test.cpp
  DEPS tesk_bake_source2_emit)
