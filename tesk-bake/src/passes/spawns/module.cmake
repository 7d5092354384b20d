tesk_group_module(BAKE tesk_bake_spawns
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/spawns.cpp
  DEPS tesk_core tesk_level tesk_trace tesk_bake_report)

tesk_test(tesk_bake_spawns_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/passes/spawns/spawns_test.cpp
  DEPS tesk_bake_spawns)
if(TARGET tesk_bake_spawns_tests)
  target_include_directories(tesk_bake_spawns_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-trace/tests)
endif()
