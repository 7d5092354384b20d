tesk_group_module(DIAG tesk_diag_index
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/index.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rays.cpp
  DEPS tesk_diag_view tesk_trace)

tesk_test(tesk_diag_index_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/index/index_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/index/rays_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/index/hostile_test.cpp
  DEPS tesk_diag_index)
