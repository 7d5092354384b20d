tesk_lib_module(tesk_bc
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/image.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bc.cpp
  DEPS tesk_core)

tesk_test(tesk_bc_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/bc/image_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/bc/bc_test.cpp
  DEPS tesk_bc)
if(TARGET tesk_bc_tests)
  target_compile_definitions(tesk_bc_tests PRIVATE TESK_SOURCE_TESTS="${CMAKE_CURRENT_SOURCE_DIR}/tests")
endif()
