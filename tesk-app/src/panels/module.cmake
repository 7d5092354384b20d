# The records of the panels that the application's frame cycle and layout touch.
tesk_group_module(APP tesk_app_panels
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sections.cpp
  DEPS tesk_core tesk_app_settings tesk_app_worker tesk_app_bake_form tesk_app_queue_run
       tesk_app_bundles_state tesk_app_tools_state tesk_app_ui_draw tesk_imgui)

# The bake, queue, bundle and blob-file panels: their rules as plain functions, and
# their actions over an application against the stand-in worker.
tesk_test(tesk_app_panels_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/panels/form_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/panels/queue_text_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/panels/panels_app_test.cpp
    ${CMAKE_SOURCE_DIR}/tesk-app/tests/support/exit_main.cpp
    ${CMAKE_SOURCE_DIR}/tesk-render/tests/gpu/gpu_env.cpp
  DEPS tesk_app_app tesk_app_driver tesk_dbus)
if(TARGET tesk_app_panels_tests)
  target_include_directories(tesk_app_panels_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-render/tests
                             ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell)
  target_compile_definitions(tesk_app_panels_tests PRIVATE
    TESK_CLIENT_HELPER="$<TARGET_FILE:tesk-client-helper>" TESK_PYTHON="/usr/bin/python3")
  add_dependencies(tesk_app_panels_tests tesk-client-helper)
endif()

# The bake tools through the frame driver with the built worker, on a synthetic install,
# OpenArena's list and the shared fixture's real levels.
tesk_app_real_level_test(tesk_app_panels_real_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/panels/panels_real_test.cpp
    ${CMAKE_SOURCE_DIR}/tesk-app/tests/support/exit_main.cpp
    ${CMAKE_SOURCE_DIR}/tesk-render/tests/gpu/gpu_env.cpp
  DEPS tesk_app_app tesk_app_driver tesk_dbus)
if(TARGET tesk_app_panels_real_tests)
  target_include_directories(tesk_app_panels_real_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-render/tests
                             ${CMAKE_SOURCE_DIR}/tesk-bake/tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell
                             ${CMAKE_SOURCE_DIR}/tesk/tests)
  pkg_check_modules(TESK_PANELS_DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
  target_link_libraries(tesk_app_panels_real_tests PRIVATE PkgConfig::TESK_PANELS_DEFLATE)
  target_compile_definitions(tesk_app_panels_real_tests PRIVATE TESK_EXE="$<TARGET_FILE:tesk>"
    TESK_PYTHON="/usr/bin/python3" TESK_LSAN_SUPP="${CMAKE_SOURCE_DIR}/tesk-app/tests/worker/lsan.supp")
  add_dependencies(tesk_app_panels_real_tests tesk)
endif()

# The real window's Library under Xvfb: the fixture's levels listed, the first card
# clicked open into the viewport and the Properties panel. Window tests take turns
# (x_display): each drives a software GPU and X server, and side by side on a small
# machine their frames and clicks slow past the scripts' waits.
if(TESK_TESTS)
  add_test(NAME tesk_app_window_library_xvfb
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/panels/window_library_test.sh $<TARGET_FILE:tesk>
            ${TESK_APP_REAL_LEVELS})
  set_tests_properties(tesk_app_window_library_xvfb PROPERTIES LABELS gui RESOURCE_LOCK x_display TIMEOUT 360 SKIP_RETURN_CODE 77
    FIXTURES_REQUIRED tesk_app_real_levels)
endif()
