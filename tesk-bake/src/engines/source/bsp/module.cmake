if(NOT TARGET PkgConfig::LZMA)
  pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
endif()

tesk_group_module(BAKE tesk_bake_source_bsp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/lumps.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bsp.cpp
    ${CMAKE_CURRENT_LIST_DIR}/queries.cpp
  DEPS tesk_core tesk_bake_source_readers tesk_bake_lzma)

tesk_test(tesk_bake_source_bsp_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/bsp/lumps_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/bsp/bsp_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/bsp/queries_test.cpp
  DEPS tesk_bake_source_bsp PkgConfig::LZMA
  # Hostile inputs must fail without any large allocation.
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
if(TESK_TESTS)
  tesk_test_target(tesk_bake_source_bsp_tests test)
  target_compile_definitions(${test} PRIVATE
    TESK_BSP_WRITER_PY="${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/bsp/write_maps.py")
endif()
