# The application: its creation, frame cycle and drawing pass, and what reaches into the
# application object: the welcome page, the status bar, the Settings window, the menus'
# runner, modal host and dialogs, and the bake, queue, bundle and tools panels' bodies.
tesk_group_module(APP tesk_app_app
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/app.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hear.cpp
    ${CMAKE_CURRENT_LIST_DIR}/layout.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stage/stage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/status.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings_window.cpp
    ${CMAKE_CURRENT_LIST_DIR}/menus/run.cpp
    ${CMAKE_CURRENT_LIST_DIR}/menus/dialogs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/panels/bake/show.cpp
    ${CMAKE_CURRENT_LIST_DIR}/panels/queue/show.cpp
    ${CMAKE_CURRENT_LIST_DIR}/panels/bundles/show.cpp
    ${CMAKE_CURRENT_LIST_DIR}/panels/tools/show.cpp
  DEPS tesk_app_pickers tesk_app_shell tesk_app_ui_draw tesk_app_settings tesk_app_panels tesk_app_library tesk_app_inspect tesk_app_properties tesk_app_viewport_core tesk_app_view_inspector tesk_app_menus tesk_app_worker
       tesk_app_logfile tesk_app_ui_rgba tesk_bake_games tesk_bake_blobs tesk_imgui)

tesk_test(tesk_app_app_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/app/app_test.cpp
    ${CMAKE_SOURCE_DIR}/tesk-app/tests/support/exit_main.cpp
    ${CMAKE_SOURCE_DIR}/tesk-render/tests/gpu/gpu_env.cpp
  DEPS tesk_app_app tesk_app_driver tesk_dbus tesk_embed
  # A case leaves the app's timers and scans behind it: each case in a process of its own.
  EACH_CASE)
if(TARGET tesk_app_app_tests)
  target_include_directories(tesk_app_app_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-render/tests
                             ${CMAKE_SOURCE_DIR}/tesk-bake/tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell)
  pkg_check_modules(TESK_APP_DEFLATE REQUIRED IMPORTED_TARGET libdeflate)  # the fixtures' ZIP writer
  target_link_libraries(tesk_app_app_tests PRIVATE PkgConfig::TESK_APP_DEFLATE)
  target_compile_definitions(tesk_app_app_tests PRIVATE
    TESK_CLIENT_HELPER="$<TARGET_FILE:tesk-client-helper>" TESK_PYTHON="/usr/bin/python3"
    TESK_EXE="$<TARGET_FILE:tesk>" TESK_LSAN_SUPP="${CMAKE_SOURCE_DIR}/tesk-app/tests/worker/lsan.supp")
  add_dependencies(tesk_app_app_tests tesk-client-helper tesk)
endif()

# The Stills request on the real levels the shared fixture bakes.
tesk_app_real_level_test(tesk_app_stills_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/app/stills_real_test.cpp
    ${CMAKE_SOURCE_DIR}/tesk-app/tests/support/exit_main.cpp
    ${CMAKE_SOURCE_DIR}/tesk-render/tests/gpu/gpu_env.cpp
  DEPS tesk_app_app tesk_app_driver tesk_lib)
if(TARGET tesk_app_stills_tests)
  target_include_directories(tesk_app_stills_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-render/tests
                             ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell)
  target_compile_definitions(tesk_app_stills_tests PRIVATE TESK_EXE="$<TARGET_FILE:tesk>"
    TESK_PYTHON="/usr/bin/python3" TESK_LSAN_SUPP="${CMAKE_SOURCE_DIR}/tesk-app/tests/worker/lsan.supp")
  add_dependencies(tesk_app_stills_tests tesk)
endif()
