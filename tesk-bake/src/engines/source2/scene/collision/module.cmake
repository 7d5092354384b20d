tesk_group_module(BAKE tesk_bake_source2_collision
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/collision.cpp
  DEPS tesk_core tesk_sim tesk_symbols tesk_bake_ir tesk_bake_hull tesk_bake_report tesk_bake_entities tesk_bake_source2_phys)

tesk_test(tesk_bake_source2_collision_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source2/scene/collision_test.cpp
  DEPS tesk_bake_source2_collision
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
