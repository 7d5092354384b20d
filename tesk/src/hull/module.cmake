tesk_lib_module(tesk_hull
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hull.cpp
  DEPS tesk_core
  SCHEMAS common hull)

tesk_test(tesk_hull_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/geometry/hull_test.cpp
  DEPS tesk_hull)
