tesk_group_module(BAKE tesk_bake_skyvis
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/skyvis.cpp
  DEPS tesk_core tesk_level tesk_trace tesk_bake_play tesk_bake_atlas tesk_bake_report)

# Runs over the baked level alone: no outside bytes to fuzz.
tesk_no_coverage(TARGET tesk_bake_skyvis)

tesk_test(tesk_bake_skyvis_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/passes/skyvis/skyvis_test.cpp
  DEPS tesk_bake_skyvis tesk_lighting)
if(TARGET tesk_bake_skyvis_tests)
  target_include_directories(tesk_bake_skyvis_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-trace/tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
endif()
