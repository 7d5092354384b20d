tesk_group_module(RENDER tesk_render_overlay
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlay.cpp
  DEPS tesk_render_gpu)

tesk_test(tesk_render_overlay_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/overlay/overlay_test.cpp
  DEPS tesk_render_overlay)
