tesk_group_module(BAKE tesk_bake_sourceents
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sites.cpp ${CMAKE_CURRENT_LIST_DIR}/spawns.cpp
  DEPS tesk_core tesk_codec tesk_sim tesk_bake_entities tesk_bake_report)

tesk_test(tesk_bake_sourceents_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/passes/sourceents/sites_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/passes/sourceents/spawns_test.cpp
  DEPS tesk_bake_sourceents)
