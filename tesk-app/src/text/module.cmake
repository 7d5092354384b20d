# ICU is required: a machine without it fails here, at configure time.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TESK_APP_ICU REQUIRED IMPORTED_TARGET icu-uc)

# The Unicode rules the GUI's panels share.
tesk_group_module(APP tesk_app_text
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/unicode.cpp ${CMAKE_CURRENT_LIST_DIR}/filter.cpp
  DEPS PkgConfig::TESK_APP_ICU)
tesk_test(tesk_app_text_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/text/unicode_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/text/filter_test.cpp
  DEPS tesk_app_text)
