tesk_group_module(BAKE tesk_bake_apex_entities
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/entities.cpp ${CMAKE_CURRENT_LIST_DIR}/hurt.cpp
  DEPS tesk_core tesk_sim tesk_bake_entities tesk_bake_apex_bsp tesk_bake_apex_mdl tesk_bake_hull)

tesk_test(tesk_bake_apex_entities_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/apex/entities/entities_test.cpp
  DEPS tesk_bake_apex_entities)
