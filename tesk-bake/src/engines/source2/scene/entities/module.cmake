tesk_group_module(BAKE tesk_bake_source2_entities
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/entities.cpp
  DEPS tesk_core tesk_bake_entities tesk_bake_pk3 tesk_bake_source2_vfs tesk_bake_source2_resource)

tesk_test(tesk_bake_source2_entities_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source2/scene/entities_test.cpp
  DEPS tesk_bake_source2_entities
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
