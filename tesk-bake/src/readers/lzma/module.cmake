if(NOT TARGET PkgConfig::LZMA)
  pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
endif()

tesk_group_module(BAKE tesk_bake_lzma
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lzma.cpp
  DEPS tesk_core PRIVATE PkgConfig::LZMA)

tesk_test(tesk_bake_lzma_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/readers/lzma/lzma_test.cpp
  DEPS tesk_bake_lzma PkgConfig::LZMA)
