find_package(PkgConfig REQUIRED)
pkg_check_modules(TESK_APP_SPNG REQUIRED IMPORTED_TARGET spng)
pkg_check_modules(TESK_APP_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
# libjpeg itself for decoding by bands of rows, which turbojpeg does not offer.
pkg_check_modules(TESK_APP_JPEG REQUIRED IMPORTED_TARGET libjpeg)

# Level images as RGBA8 pixels for the GUI's pictures.
tesk_group_module(APP tesk_app_ui_rgba
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rgba.cpp
  DEPS tesk_core tesk_bc PkgConfig::TESK_APP_SPNG PkgConfig::TESK_APP_TURBOJPEG PkgConfig::TESK_APP_JPEG)
tesk_test(tesk_app_ui_rgba_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/rgba_test.cpp
  DEPS tesk_app_ui_rgba)
if(TARGET tesk_app_ui_rgba_tests)
  target_include_directories(tesk_app_ui_rgba_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-trace/tests)
endif()

# The window-less state of the GUI shell: user settings, bake-timing memory and
# progress, game resolution, the diagnostics text.
tesk_group_module(APP tesk_app_settings
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/settings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/progress.cpp
    ${CMAKE_CURRENT_LIST_DIR}/games.cpp
    ${CMAKE_CURRENT_LIST_DIR}/diagnostics.cpp
  DEPS tesk_core tesk_bake_job tesk_bake_tomlkit tesk_bake_steam tesk_bake_games tesk_app_logfile
       tesk_app_view_debug)

tesk_test(tesk_app_settings_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/settings_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/progress_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/games_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/diagnostics_test.cpp
  DEPS tesk_app_settings tesk_bake_games)
if(TARGET tesk_app_settings_tests)
  target_include_directories(tesk_app_settings_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests
                             ${CMAKE_SOURCE_DIR}/tesk-trace/tests)
  target_compile_definitions(tesk_app_settings_tests PRIVATE TESK_PYTHON="/usr/bin/python3")
endif()

# The file dialogs (the desktop portal, zenity) and their answers.
# libdbus from its shared library: its static archive needs libsystemd's.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TESK_APP_DBUS REQUIRED dbus-1)
find_library(TESK_APP_DBUS_SO NAMES libdbus-1.so REQUIRED HINTS ${TESK_APP_DBUS_LIBRARY_DIRS})
add_library(tesk_dbus INTERFACE IMPORTED)
set_target_properties(tesk_dbus PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${TESK_APP_DBUS_INCLUDE_DIRS}"
                                           INTERFACE_LINK_LIBRARIES "${TESK_APP_DBUS_SO}")
tesk_group_module(APP tesk_app_pickers
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pickers.cpp ${CMAKE_CURRENT_LIST_DIR}/portal.cpp
  DEPS tesk_app_logfile tesk_dbus)
