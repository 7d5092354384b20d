# The 3-D viewport: level loading and checks on their threads, the camera and selection,
# the per-frame cycle, the fly camera and the drawing into the painter's image.
tesk_group_module(APP tesk_app_viewport_core
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/viewport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/show.cpp
  DEPS tesk_app_view_debug tesk_app_view_data tesk_app_shell tesk_app_logfile tesk_render_gpu tesk_render_camera
       tesk_render_renderer tesk_render_scene tesk_render_overlay tesk_render_ui tesk_diag_checks tesk_file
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
  DEPS tesk_app_viewport_core tesk_app_driver)
if(TARGET tesk_app_viewport_real_tests)
  target_include_directories(tesk_app_viewport_real_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-render/tests)
  target_compile_definitions(tesk_app_viewport_real_tests PRIVATE
    TESK_VIEW_GOLDEN="${CMAKE_CURRENT_SOURCE_DIR}/tests/data/golden")
endif()
