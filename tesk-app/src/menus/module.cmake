# The menus and dialogs: the command table with the shortcut matching, the modal host's
# kinds and sizes.
tesk_group_module(APP tesk_app_menus
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/command.cpp
    ${CMAKE_CURRENT_LIST_DIR}/modal_size.cpp
    ${CMAKE_CURRENT_LIST_DIR}/log.cpp
    ${CMAKE_CURRENT_LIST_DIR}/replay.cpp
  DEPS tesk_imgui)

tesk_test(tesk_app_menus_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/menus/command_test.cpp
  DEPS tesk_app_menus)

# The menus and dialogs through the frame driver, with the stand-in worker and the built one.
tesk_test(tesk_app_menus_app_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/menus/menus_app_test.cpp
    ${CMAKE_SOURCE_DIR}/tesk-app/tests/support/exit_main.cpp
    ${CMAKE_SOURCE_DIR}/tesk-render/tests/gpu/gpu_env.cpp
  DEPS tesk_app_app tesk_app_driver tesk_dbus tesk_embed
  TIMEOUT 1500)
if(TARGET tesk_app_menus_app_tests)
  target_include_directories(tesk_app_menus_app_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-render/tests
                             ${CMAKE_SOURCE_DIR}/tesk-app/tests/shell ${CMAKE_SOURCE_DIR}/tesk-app/tests
                             ${CMAKE_SOURCE_DIR}/tesk-bake/tests)
  pkg_check_modules(TESK_MENUS_DEFLATE REQUIRED IMPORTED_TARGET libdeflate)  # the fixtures' ZIP writer
  target_link_libraries(tesk_app_menus_app_tests PRIVATE PkgConfig::TESK_MENUS_DEFLATE)
  target_compile_definitions(tesk_app_menus_app_tests PRIVATE
    TESK_CLIENT_HELPER="$<TARGET_FILE:tesk-client-helper>" TESK_PYTHON="/usr/bin/python3"
    TESK_EXE="$<TARGET_FILE:tesk>" TESK_LSAN_SUPP="${CMAKE_SOURCE_DIR}/tesk-app/tests/worker/lsan.supp")
  add_dependencies(tesk_app_menus_app_tests tesk-client-helper tesk)
endif()

# The real window's dialogs from the keyboard under Xvfb.
if(TESK_TESTS)
  add_test(NAME tesk_app_window_menus_xvfb
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/menus/window_menus_test.sh $<TARGET_FILE:tesk>
            ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/window.supp ${CMAKE_CURRENT_SOURCE_DIR}/tests/data/golden
            ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/screenshot_like.py)
  set_tests_properties(tesk_app_window_menus_xvfb PROPERTIES LABELS gui RESOURCE_LOCK x_display TIMEOUT 180 SKIP_RETURN_CODE 77)
endif()
