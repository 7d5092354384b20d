tesk_group_module(BAKE tesk_bake_swbf2_entity
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/entity.cpp
  DEPS tesk_core tesk_bake_entities tesk_bake_swbf2_ucfb tesk_bake_swbf2_cfg tesk_bake_swbf2_world)

tesk_test(tesk_bake_swbf2_entity_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/swbf2/entity/entity_test.cpp
  DEPS tesk_bake_swbf2_entity)
