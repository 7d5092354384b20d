tesk_lib_module(tesk_payload
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/payload.cpp
  DEPS tesk_core PkgConfig::ZSTD)

tesk_test(tesk_payload_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/payload/payload_test.cpp
  DEPS tesk_payload)
