tesk_group_module(BAKE tesk_bake_iw_lighting
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pages.cpp
    ${CMAKE_CURRENT_LIST_DIR}/raster.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bake.cpp
    ${CMAKE_CURRENT_LIST_DIR}/srgb.cpp
    ${CMAKE_CURRENT_LIST_DIR}/floor.cpp
  DEPS tesk_core tesk_bc tesk_bake_bcdecode tesk_bake_ir tesk_bake_iw_zone)

# numpy gives the reference pages, tiles and vertex colours (lighting_oracle.py).
tesk_test(tesk_bake_iw_lighting_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw/lighting_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw/floor_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw/lighting_lanes_test.cpp
  DEPS tesk_bake_iw_lighting squish
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
if(TESK_TESTS)
  tesk_test_target(tesk_bake_iw_lighting_tests test)
  target_compile_definitions(${test} PRIVATE
    TESK_IW_LIGHTING_ORACLE="${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw/lighting_oracle.py")
endif()
