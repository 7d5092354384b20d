# The Outliner: the rows of one element kind of the opened level, filtered by words.
tesk_group_module(APP tesk_app_outliner
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/outliner.cpp
  DEPS tesk_app_viewport_core tesk_app_ui_draw tesk_app_text tesk_diag_text tesk_diag_view tesk_imgui)

tesk_test(tesk_app_outliner_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/panels/outliner_test.cpp
  DEPS tesk_app_outliner tesk_embed)
if(TARGET tesk_app_outliner_tests)
  target_include_directories(tesk_app_outliner_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk/tests)
endif()
