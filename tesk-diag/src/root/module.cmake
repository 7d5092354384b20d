tesk_group_module(DIAG tesk_diag_root
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/finding.cpp
  DEPS tesk_core)

tesk_test(tesk_diag_root_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/root/finding_test.cpp
  DEPS tesk_diag_root)
