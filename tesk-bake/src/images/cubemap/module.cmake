find_package(PkgConfig REQUIRED)
pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)

tesk_group_module(BAKE tesk_bake_cubemap
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/cube.cpp
    ${CMAKE_CURRENT_LIST_DIR}/filter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/store.cpp
  DEPS tesk_core tesk_bc tesk_bake_bcenc PkgConfig::SPNG)

tesk_no_coverage(SOURCES ${CMAKE_CURRENT_LIST_DIR}/cube.cpp ${CMAKE_CURRENT_LIST_DIR}/filter.cpp)

tesk_test(tesk_bake_cubemap_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/images/cubemap/cube_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/images/cubemap/filter_test.cpp
  DEPS tesk_bake_cubemap)
