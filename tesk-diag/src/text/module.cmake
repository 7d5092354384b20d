tesk_group_module(DIAG tesk_diag_text
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/text.cpp
  DEPS tesk_diag_root tesk_geometry tesk_fmt)

tesk_test(tesk_diag_text_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/text/text_test.cpp
  DEPS tesk_diag_text)
