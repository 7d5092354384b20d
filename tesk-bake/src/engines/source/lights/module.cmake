# Keeps to the map and entity records so other Source-family bakers can call it.
tesk_group_module(BAKE tesk_bake_source_lights
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lights.cpp
  DEPS tesk_core tesk_lighting tesk_bake_entities tesk_bake_source_bsp)

tesk_test(tesk_bake_source_lights_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/lights/lights_test.cpp
  DEPS tesk_bake_source_lights)
