# The Properties panel: its frame, the facts of the GPU scene, the Selection and
# Problems tabs.
tesk_group_module(APP tesk_app_properties
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/properties.cpp
  DEPS tesk_app_inspect tesk_app_outliner tesk_app_viewport_core tesk_app_view_inspector tesk_app_ui_draw tesk_app_text tesk_imgui)

tesk_test(tesk_app_properties_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/panels/properties_test.cpp
  DEPS tesk_app_properties)
if(TARGET tesk_app_properties_tests)
  target_include_directories(tesk_app_properties_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-app/tests/support
                             ${CMAKE_SOURCE_DIR}/tesk-app/tests/viewport ${CMAKE_SOURCE_DIR}/tesk-trace/tests)
endif()
