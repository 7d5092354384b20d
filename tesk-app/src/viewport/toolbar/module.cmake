# The viewport toolbar's menu bodies and the small logged widgets they are made of.
tesk_group_module(APP tesk_app_view_toolbar
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/widgets.cpp ${CMAKE_CURRENT_LIST_DIR}/toolbar.cpp
  DEPS tesk_core tesk_app_view_debug tesk_imgui)
tesk_test(tesk_app_view_toolbar_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewport/toolbar_test.cpp
  DEPS tesk_app_view_toolbar)
if(TARGET tesk_app_view_toolbar_tests)
  target_include_directories(tesk_app_view_toolbar_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-app/tests/support)
endif()
