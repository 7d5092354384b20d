tesk_lib_module(tesk_gametypes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gametypes.cpp
  DEPS tesk_core)

tesk_test(tesk_gametypes_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/gametypes/gametypes_test.cpp
  DEPS tesk_gametypes)
