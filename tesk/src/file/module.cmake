tesk_lib_module(tesk_file
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/explain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/format.cpp
    ${CMAKE_CURRENT_LIST_DIR}/level_file.cpp
  DEPS tesk_core tesk_payload)

tesk_test(tesk_file_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/file/format_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/file/level_file_test.cpp
  DEPS tesk_file)
