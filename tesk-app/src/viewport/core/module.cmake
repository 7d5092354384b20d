# The 3-D viewport: level loading and checks on their threads, the camera and selection,
# the per-frame cycle, the fly camera and the drawing into the painter's image.
tesk_group_module(APP tesk_app_viewport_core
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/viewport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/show.cpp
    ${CMAKE_CURRENT_LIST_DIR}/picking.cpp
    ${CMAKE_CURRENT_LIST_DIR}/menus.cpp
  DEPS tesk_app_view_debug tesk_app_view_data tesk_app_view_toolbar tesk_app_view_colliders tesk_app_view_markers
       tesk_app_view_pick tesk_app_shell tesk_app_logfile tesk_render_gpu tesk_render_camera
       tesk_render_renderer tesk_render_scene tesk_render_overlay tesk_render_ui tesk_diag_checks tesk_diag_dump tesk_file
       tesk_level tesk_krin tesk_imgui)

tesk_test(tesk_app_viewport_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewport/viewport_test.cpp
    ${CMAKE_SOURCE_DIR}/tesk-app/tests/support/exit_main.cpp
    ${CMAKE_SOURCE_DIR}/tesk-render/tests/gpu/gpu_env.cpp
  DEPS tesk_app_viewport_core tesk_app_driver tesk_embed)
if(TARGET tesk_app_viewport_tests)
  target_include_directories(tesk_app_viewport_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-render/tests
                             ${CMAKE_SOURCE_DIR}/tesk/tests)
endif()

tesk_app_real_level_test(tesk_app_viewport_real_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewport/viewport_real_test.cpp
    ${CMAKE_SOURCE_DIR}/tesk-app/tests/support/exit_main.cpp
    ${CMAKE_SOURCE_DIR}/tesk-render/tests/gpu/gpu_env.cpp
  DEPS tesk_app_viewport_core tesk_app_driver tesk_render_stills)
if(TARGET tesk_app_viewport_real_tests)
  target_include_directories(tesk_app_viewport_real_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-render/tests)
  target_compile_definitions(tesk_app_viewport_real_tests PRIVATE
    TESK_VIEW_GOLDEN="${CMAKE_CURRENT_SOURCE_DIR}/tests/data/golden")
endif()

# The real window opening a baked level through a stand-in file-chooser portal.
if(TESK_TESTS)
  add_executable(tesk-app-fake-portal ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewport/fake_portal_main.cpp)
  target_include_directories(tesk-app-fake-portal PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(tesk-app-fake-portal PRIVATE tesk_dbus Threads::Threads)
  add_test(NAME tesk_app_window_level_xvfb
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewport/window_level_test.sh $<TARGET_FILE:tesk>
            $<TARGET_FILE:tesk-app-fake-portal> ${TESK_APP_REAL_LEVELS}
            ${CMAKE_CURRENT_SOURCE_DIR}/tests/data/golden/window_oa_ctf2.png
            ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/screenshot_like.py)
  set_tests_properties(tesk_app_window_level_xvfb PROPERTIES LABELS gui RESOURCE_LOCK x_display TIMEOUT 360 SKIP_RETURN_CODE 77
    FIXTURES_REQUIRED tesk_app_real_levels)
  # The same with every marker group and the collider edges in X-ray from the settings
  # file, whose view table is the same after the run.
  add_test(NAME tesk_app_window_level_markers_xvfb
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewport/window_level_test.sh $<TARGET_FILE:tesk>
            $<TARGET_FILE:tesk-app-fake-portal> ${TESK_APP_REAL_LEVELS}
            ${CMAKE_CURRENT_SOURCE_DIR}/tests/data/golden/window_oa_ctf2_markers.png
            ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/screenshot_like.py
            ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewport/markers_view.toml)
  set_tests_properties(tesk_app_window_level_markers_xvfb PROPERTIES LABELS gui RESOURCE_LOCK x_display TIMEOUT 360 SKIP_RETURN_CODE 77
    FIXTURES_REQUIRED tesk_app_real_levels)
endif()

# Picking, the right-click menu, the Camera menu, the toolbar row and the corner texts
# without a GPU, in the headless toolkit harness.
tesk_test(tesk_app_viewport_menus_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewport/viewport_menus_test.cpp
  DEPS tesk_app_viewport_core)
if(TARGET tesk_app_viewport_menus_tests)
  target_include_directories(tesk_app_viewport_menus_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-app/tests/support
                             ${CMAKE_SOURCE_DIR}/tesk-trace/tests)
endif()
