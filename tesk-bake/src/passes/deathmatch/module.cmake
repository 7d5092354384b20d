tesk_group_module(BAKE tesk_bake_deathmatch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/deathmatch.cpp
  DEPS tesk_core tesk_level tesk_trace tesk_bake_report tesk_bake_play tesk_bake_spawns tesk_bake_acoustics)

tesk_test(tesk_bake_deathmatch_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/passes/deathmatch/deathmatch_test.cpp
  DEPS tesk_bake_deathmatch)
if(TARGET tesk_bake_deathmatch_tests)
  target_include_directories(tesk_bake_deathmatch_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-trace/tests)
endif()
