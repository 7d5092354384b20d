if(NOT TARGET PkgConfig::DEFLATE)
  pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
endif()

tesk_group_module(BAKE tesk_bake_q3
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bsp.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shader.cpp
  DEPS tesk_core tesk_geometry tesk_bake_lzma tesk_bake_pk3 tesk_bake_entities)

tesk_test(tesk_bake_q3_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/q3/readers/bsp_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/q3/readers/shader_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/q3/readers/openarena_test.cpp
  DEPS tesk_bake_q3 PkgConfig::DEFLATE)
