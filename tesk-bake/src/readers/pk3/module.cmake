if(NOT TARGET PkgConfig::DEFLATE)
  pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
endif()
if(NOT TARGET PkgConfig::LZMA)
  pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
endif()

tesk_group_module(BAKE tesk_bake_pk3
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pk3.cpp
  DEPS tesk_core tesk_bake_lzma PRIVATE PkgConfig::DEFLATE)

tesk_test(tesk_bake_pk3_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/readers/pk3/pk3_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/readers/pk3/vfs_test.cpp
  DEPS tesk_bake_pk3 PkgConfig::DEFLATE PkgConfig::LZMA)
if(TARGET tesk_bake_pk3_tests)
  target_compile_definitions(tesk_bake_pk3_tests PRIVATE TESK_PK3_TESTS="${CMAKE_CURRENT_SOURCE_DIR}/tests/readers/pk3")
endif()
