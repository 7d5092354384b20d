tesk_group_module(BAKE tesk_bake_acoustics
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/probes.cpp ${CMAKE_CURRENT_LIST_DIR}/acoustics.cpp
  DEPS tesk_core tesk_codec tesk_level tesk_trace tesk_bake_report tesk_bake_play tesk_bake_spawns)

# Runs over the baked level alone: no outside bytes to fuzz.
tesk_no_coverage(TARGET tesk_bake_acoustics)

tesk_test(tesk_bake_acoustics_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/passes/acoustics/probes_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/passes/acoustics/rooms_test.cpp
  DEPS tesk_bake_acoustics)
if(TARGET tesk_bake_acoustics_tests)
  target_include_directories(tesk_bake_acoustics_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-trace/tests)
endif()
