tesk_group_module(BAKE tesk_bake_source2_ropes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ropes.cpp
  DEPS tesk_core tesk_bake_rope tesk_bake_source2_entities tesk_bake_source2_mesh tesk_bake_source2_vfs)

tesk_test(tesk_bake_source2_ropes_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source2/scene/ropes_test.cpp
  DEPS tesk_bake_source2_ropes
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
