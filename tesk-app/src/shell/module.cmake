find_package(PkgConfig REQUIRED)
pkg_check_modules(TESK_APP_SPNG REQUIRED IMPORTED_TARGET spng)
pkg_check_modules(TESK_APP_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)

# Level images as RGBA8 pixels for the GUI's pictures.
tesk_group_module(APP tesk_app_ui_rgba
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rgba.cpp
  DEPS tesk_core tesk_bc PkgConfig::TESK_APP_SPNG PkgConfig::TESK_APP_TURBOJPEG)
tesk_test(tesk_app_ui_rgba_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/rgba_test.cpp
  DEPS tesk_app_ui_rgba)
if(TARGET tesk_app_ui_rgba_tests)
  target_include_directories(tesk_app_ui_rgba_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-trace/tests)
endif()
