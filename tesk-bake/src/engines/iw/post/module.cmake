# ICU answers which characters continue an identifier before a script call's name.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TESK_BAKE_ICU REQUIRED IMPORTED_TARGET icu-uc)

tesk_group_module(BAKE tesk_bake_iw_post
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/post.cpp
  DEPS tesk_core tesk_bake_entities PkgConfig::TESK_BAKE_ICU)

tesk_test(tesk_bake_iw_post_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw/post_test.cpp
  DEPS tesk_bake_iw_post)
