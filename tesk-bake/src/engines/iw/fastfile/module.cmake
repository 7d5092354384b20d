find_package(ZLIB REQUIRED)

tesk_group_module(BAKE tesk_bake_iw_fastfile
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fastfile.cpp
  DEPS tesk_core PRIVATE ZLIB::ZLIB)

tesk_test(tesk_bake_iw_fastfile_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw/fastfile_test.cpp
  DEPS tesk_bake_iw_fastfile ZLIB::ZLIB
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
if(TESK_TESTS)
  tesk_test_target(tesk_bake_iw_fastfile_tests test)
  target_compile_definitions(${test} PRIVATE
    IW_TESTS="${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw")
endif()
