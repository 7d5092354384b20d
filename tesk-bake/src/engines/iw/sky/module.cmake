tesk_group_module(BAKE tesk_bake_iw_sky
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sky.cpp
  DEPS tesk_core tesk_bake_ir tesk_bake_sky tesk_bake_cubemap tesk_bake_iw_iwi)

tesk_test(tesk_bake_iw_sky_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw/sky_test.cpp
  DEPS tesk_bake_iw_sky squish
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
if(TESK_TESTS)
  tesk_test_target(tesk_bake_iw_sky_tests test)
  target_compile_definitions(${test} PRIVATE
    TESK_IW_SKY_PY="${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw/sky_directions.py")
endif()
