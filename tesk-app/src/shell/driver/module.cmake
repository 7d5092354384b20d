# The frame driver: the window's frames on a headless device, for tests and benchmarks.
tesk_group_module(APP tesk_app_driver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver.cpp
  DEPS tesk_app_shell tesk_render_ui tesk_render_stills)

tesk_test(tesk_app_shell_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/status_text_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/driver_test.cpp
    ${CMAKE_SOURCE_DIR}/tesk-render/tests/gpu/gpu_env.cpp
  DEPS tesk_app_driver)
if(TARGET tesk_app_shell_tests)
  target_include_directories(tesk_app_shell_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-render/tests)
endif()
