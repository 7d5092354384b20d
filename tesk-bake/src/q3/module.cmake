if(NOT TARGET PkgConfig::DEFLATE)
  pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
endif()
if(NOT TARGET PkgConfig::LZMA)
  pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
endif()

tesk_group_module(BAKE tesk_bake_q3
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/entities.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pk3.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bsp.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shader.cpp
  DEPS tesk_core tesk_geometry tesk_bake_lzma PRIVATE PkgConfig::DEFLATE)

tesk_test(tesk_bake_q3_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/q3/entities_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/q3/pk3_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/q3/vfs_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/q3/bsp_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/q3/shader_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/q3/openarena_test.cpp
  DEPS tesk_bake_q3 PkgConfig::DEFLATE PkgConfig::LZMA)
if(TARGET tesk_bake_q3_tests)
  target_compile_definitions(tesk_bake_q3_tests PRIVATE TESK_Q3_TESTS="${CMAKE_CURRENT_SOURCE_DIR}/tests/q3")
endif()
