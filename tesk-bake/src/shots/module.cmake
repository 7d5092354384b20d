tesk_group_module(BAKE tesk_bake_shots
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/shots.cpp
    ${CMAKE_CURRENT_LIST_DIR}/still.cpp
  DEPS tesk_core tesk_codec tesk_level tesk_file tesk_embed tesk_trace tesk_bake_atlas)

tesk_test(tesk_bake_shots_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/shots/shots_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/shots/still_test.cpp
  DEPS tesk_bake_shots)
if(TARGET tesk_bake_shots_tests)
  target_include_directories(tesk_bake_shots_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-trace/tests)
endif()
