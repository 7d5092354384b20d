tesk_group_module(BAKE tesk_bake_kestrune
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/kestrune.cpp
  DEPS tesk_core kestrune)

tesk_test(tesk_bake_kestrune_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/readers/kestrune/kestrune_test.cpp
  DEPS tesk_bake_kestrune kestrune_test_encoder)
