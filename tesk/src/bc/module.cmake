tesk_lib_module(tesk_bc
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/image.cpp
  DEPS tesk_core)

tesk_test(tesk_bc_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/bc/image_test.cpp
  DEPS tesk_bc)
