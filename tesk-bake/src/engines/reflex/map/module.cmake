tesk_group_module(BAKE tesk_bake_reflex_map
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/map.cpp
  DEPS tesk_core tesk_bake_entities)

tesk_test(tesk_bake_reflex_map_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/reflex/map_test.cpp
  DEPS tesk_bake_reflex_map)
