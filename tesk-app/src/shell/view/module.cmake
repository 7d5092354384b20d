# The viewport's view settings: the record, its tables and its place in settings.toml.
# Window-less state, so the settings below the viewport can keep it.
tesk_group_module(APP tesk_app_view_debug
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/debug.cpp
  DEPS tesk_core tesk_bake_tomlkit)
tesk_test(tesk_app_view_debug_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/view_debug_test.cpp
  DEPS tesk_app_view_debug)
if(TARGET tesk_app_view_debug_tests)
  target_compile_definitions(tesk_app_view_debug_tests PRIVATE
    TESK_VIEW_TOMLLIB="${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/view_tomllib.py")
endif()
