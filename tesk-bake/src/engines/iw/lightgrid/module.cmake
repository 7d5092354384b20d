tesk_group_module(BAKE tesk_bake_iw_lightgrid
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lightgrid.cpp
  DEPS tesk_core tesk_bake_iw_stream tesk_bake_ir tesk_bake_report)

# Hostile grid headers claim huge extents: none may allocate past the pair cap's lists.
tesk_test(tesk_bake_iw_lightgrid_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw/lightgrid_test.cpp
  DEPS tesk_bake_iw_lightgrid
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
if(TESK_TESTS)
  tesk_test_target(tesk_bake_iw_lightgrid_tests test)
  target_compile_definitions(${test} PRIVATE
    IW_TESTS="${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw")
endif()
