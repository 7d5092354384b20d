# The debug data of an opened level.
tesk_group_module(APP tesk_app_view_data
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/data.cpp
  DEPS tesk_core tesk_file tesk_level tesk_symbols tesk_diag_view tesk_diag_index tesk_diag_props
       tesk_diag_root tesk_app_ui_rgba tesk_app_text)
tesk_test(tesk_app_view_data_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewport/data_test.cpp
  DEPS tesk_app_view_data tesk_embed)
if(TARGET tesk_app_view_data_tests)
  target_include_directories(tesk_app_view_data_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk/tests
                             ${CMAKE_SOURCE_DIR}/tesk-trace/tests)
endif()
tesk_app_real_level_test(tesk_app_view_data_real_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewport/data_real_test.cpp
  DEPS tesk_app_view_data)
