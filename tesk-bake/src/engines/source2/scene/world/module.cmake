tesk_group_module(BAKE tesk_bake_source2_world
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/world.cpp
  DEPS tesk_core tesk_bake_source2_vfs tesk_bake_source2_resource)

tesk_test(tesk_bake_source2_world_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source2/scene/world_test.cpp
  DEPS tesk_bake_source2_world
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
