tesk_group_module(BAKE tesk_bake_iw_layout
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/layout.cpp
  DEPS tesk_core tesk_bake_iw_stream)

# Prints the three games' layout tables as JSON, to hold them beside their description.
if(TESK_TESTS)
  add_executable(iw-layout-dump ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw/layout_dump.cpp)
  target_link_libraries(iw-layout-dump PRIVATE tesk_bake_iw_layout)
  set_target_properties(iw-layout-dump PROPERTIES TESK_NO_COVERAGE ON)
endif()
tesk_test(tesk_bake_iw_layout_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw/layout_test.cpp
  DEPS tesk_bake_iw_layout)
if(TESK_TESTS)
  tesk_test_target(tesk_bake_iw_layout_tests test)
  add_dependencies(${test} iw-layout-dump)
  target_compile_definitions(${test} PRIVATE IW_LAYOUT_DUMP="$<TARGET_FILE:iw-layout-dump>")
endif()
