tesk_group_module(BAKE tesk_bake_source2_emit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/emit.cpp
  DEPS tesk_core tesk_bake_ir tesk_bake_source2_mesh tesk_bake_source2_probes)

tesk_test(tesk_bake_source2_emit_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source2/scene/emit_test.cpp
  DEPS tesk_bake_source2_emit)
