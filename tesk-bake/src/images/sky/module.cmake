if(NOT TARGET PkgConfig::STB)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
endif()

tesk_group_module(BAKE tesk_bake_sky
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sky.cpp
  DEPS tesk_core tesk_bake_pk3 tesk_bake_atlas tesk_bake_cubemap tesk_bake_ir PkgConfig::STB)

tesk_test(tesk_bake_sky_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/images/sky/sky_test.cpp
  DEPS tesk_bake_sky tesk_bake_q3)
