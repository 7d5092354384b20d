tesk_group_module(RENDER tesk_render_style
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/style.cpp
  DEPS tesk_core tesk_lighting)

tesk_test(tesk_render_style_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/style/style_test.cpp
  DEPS tesk_render_style)
