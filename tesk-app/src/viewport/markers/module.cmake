# Marker shapes by group and the outlines of selected and hovered items.
tesk_group_module(APP tesk_app_view_markers
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/markers.cpp ${CMAKE_CURRENT_LIST_DIR}/names.cpp
  DEPS tesk_core tesk_app_view_debug tesk_app_view_data tesk_app_view_colliders tesk_app_view_pick tesk_diag_props
       tesk_diag_root tesk_render_overlay tesk_trace tesk_sim tesk_imgui)
tesk_test(tesk_app_view_markers_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewport/markers_test.cpp
  DEPS tesk_app_view_markers tesk_app_view_toolbar)
if(TARGET tesk_app_view_markers_tests)
  target_include_directories(tesk_app_view_markers_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk/tests ${CMAKE_SOURCE_DIR}/tesk-app/tests/support
                             ${CMAKE_SOURCE_DIR}/tesk-trace/tests)
endif()
tesk_app_real_level_test(tesk_app_view_frame_real_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewport/frame_real_test.cpp
    ${CMAKE_SOURCE_DIR}/tesk-app/tests/support/exit_main.cpp
    ${CMAKE_SOURCE_DIR}/tesk-render/tests/gpu/gpu_env.cpp
  DEPS tesk_app_view_markers tesk_app_view_colliders tesk_render_renderer tesk_render_scene tesk_render_stills
       tesk_render_camera tesk_file)
if(TARGET tesk_app_view_frame_real_tests)
  target_include_directories(tesk_app_view_frame_real_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-render/tests)
endif()
