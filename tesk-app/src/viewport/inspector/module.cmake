# Item titles and the inspector blocks of selected items.
tesk_group_module(APP tesk_app_view_inspector
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/inspector.cpp
  DEPS tesk_core tesk_app_view_data tesk_app_view_pick tesk_app_view_toolbar tesk_diag_text tesk_diag_index
       tesk_diag_props tesk_diag_root tesk_diag_view tesk_symbols tesk_imgui)
tesk_test(tesk_app_view_inspector_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewport/inspector_test.cpp
  DEPS tesk_app_view_inspector)
if(TARGET tesk_app_view_inspector_tests)
  target_include_directories(tesk_app_view_inspector_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-app/tests/support
                             ${CMAKE_SOURCE_DIR}/tesk-trace/tests)
endif()
