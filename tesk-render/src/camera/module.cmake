tesk_group_module(RENDER tesk_render_camera
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/camera.cpp
  DEPS tesk_core)

tesk_test(tesk_render_camera_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/camera/camera_test.cpp
  DEPS tesk_render_camera)
