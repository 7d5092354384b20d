tesk_group_module(BAKE tesk_bake_apex_starpak
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/starpak.cpp
  DEPS tesk_core)

tesk_test(tesk_bake_apex_starpak_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/apex/starpak/starpak_test.cpp
  DEPS tesk_bake_apex_starpak)
