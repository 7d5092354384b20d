# Click picking over markers, problems, colliders, surfaces and props.
tesk_group_module(APP tesk_app_view_pick
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pick.cpp
  DEPS tesk_core tesk_app_view_debug tesk_app_view_data tesk_diag_index tesk_diag_props tesk_diag_root tesk_trace)
tesk_test(tesk_app_view_pick_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewport/pick_test.cpp
  DEPS tesk_app_view_pick tesk_app_view_colliders)
if(TARGET tesk_app_view_pick_tests)
  target_include_directories(tesk_app_view_pick_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk/tests
                             ${CMAKE_SOURCE_DIR}/tesk-trace/tests)
endif()
tesk_app_real_level_test(tesk_app_view_pick_real_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewport/pick_real_test.cpp
  DEPS tesk_app_view_pick tesk_app_view_markers)
