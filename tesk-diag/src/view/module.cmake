tesk_group_module(DIAG tesk_diag_view
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/view.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lighting.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sections.cpp
  DEPS tesk_diag_root tesk_level)

tesk_test(tesk_diag_view_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/view/view_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/view/sections_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/view/lighting_test.cpp
  DEPS tesk_diag_view)
if(TARGET tesk_diag_view_tests)
  target_include_directories(tesk_diag_view_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk/tests)
  target_compile_definitions(tesk_diag_view_tests PRIVATE TESK_DIAG_TESTS="${CMAKE_CURRENT_SOURCE_DIR}/tests")
endif()
