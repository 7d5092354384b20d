tesk_group_module(BAKE tesk_bake_entities
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/entities.cpp ${CMAKE_CURRENT_LIST_DIR}/light_value.cpp
  DEPS tesk_core tesk_geometry)

tesk_test(tesk_bake_entities_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/readers/entities/entities_test.cpp
  DEPS tesk_bake_entities)
