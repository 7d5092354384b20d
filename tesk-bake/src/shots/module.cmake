tesk_group_module(BAKE tesk_bake_shots
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/float_text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shots.cpp
  DEPS tesk_core tesk_codec)

tesk_test(tesk_bake_shots_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/shots/shots_test.cpp
  DEPS tesk_bake_shots)
