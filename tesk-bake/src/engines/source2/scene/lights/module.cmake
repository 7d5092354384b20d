tesk_group_module(BAKE tesk_bake_source2_lights
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lights.cpp
  DEPS tesk_core tesk_lighting tesk_bake_source2_entities)

tesk_test(tesk_bake_source2_lights_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source2/scene/lights_test.cpp
  DEPS tesk_bake_source2_lights
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
