tesk_group_module(BAKE tesk_bake_play
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sites.cpp ${CMAKE_CURRENT_LIST_DIR}/play.cpp
  DEPS tesk_core tesk_codec tesk_level tesk_bake_entities tesk_bake_ir tesk_bake_report)

tesk_test(tesk_bake_play_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/passes/play/sites_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/passes/play/play_test.cpp
  DEPS tesk_bake_play)
