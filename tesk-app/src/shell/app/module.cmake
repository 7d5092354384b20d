# The application: its creation, frame cycle and drawing pass, with the shell's own
# panels (welcome page, status bar, Settings window), the shared helpers, the pickers and
# the menus' runner and modal host, which reach into the application object.
set(TESK_SHELL_DIR ${CMAKE_CURRENT_LIST_DIR}/..)
# The file dialogs' programs and their answers.
tesk_group_module(APP tesk_app_pickers
  SOURCES ${TESK_SHELL_DIR}/pickers.cpp
  DEPS tesk_app_logfile)
tesk_group_module(APP tesk_app_app
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/app.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hear.cpp
    ${CMAKE_CURRENT_LIST_DIR}/layout.cpp
    ${TESK_SHELL_DIR}/ui/helpers.cpp
    ${TESK_SHELL_DIR}/ui/picture.cpp
    ${TESK_SHELL_DIR}/stage/stage.cpp
    ${TESK_SHELL_DIR}/status.cpp
    ${TESK_SHELL_DIR}/settings_window.cpp
    ${CMAKE_SOURCE_DIR}/tesk-app/src/menus/run.cpp
  DEPS tesk_app_pickers tesk_app_shell tesk_app_settings tesk_app_panels tesk_app_viewport_core tesk_app_menus tesk_app_worker
       tesk_app_logfile tesk_app_ui_rgba tesk_bake_games tesk_bake_blobs tesk_imgui)

tesk_test(tesk_app_app_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/app_test.cpp
    ${CMAKE_SOURCE_DIR}/tesk-render/tests/gpu/gpu_env.cpp
  DEPS tesk_app_app tesk_app_driver tesk_embed)
if(TARGET tesk_app_app_tests)
  target_include_directories(tesk_app_app_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-render/tests)
  target_compile_definitions(tesk_app_app_tests PRIVATE
    TESK_CLIENT_HELPER="$<TARGET_FILE:tesk-client-helper>" TESK_PYTHON="/usr/bin/python3")
  add_dependencies(tesk_app_app_tests tesk-client-helper)
endif()
