tesk_group_module(DIAG tesk_diag_props
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/props.cpp
  DEPS tesk_diag_index tesk_geometry)

tesk_test(tesk_diag_props_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/props/props_test.cpp
  DEPS tesk_diag_props)
