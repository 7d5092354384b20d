tesk_group_module(APP tesk_app_logfile
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/logfile.cpp
  DEPS tesk_core)

tesk_test(tesk_app_logfile_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/logfile/logfile_test.cpp
  DEPS tesk_app_logfile)
