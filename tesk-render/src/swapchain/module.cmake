# The window's device and swapchain, on the GPU layer; the window system is handed in.
tesk_group_module(RENDER tesk_render_swapchain
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/swapchain.cpp
  DEPS tesk_render_gpu)

# On a real window: run under Xvfb (ctest label gui).
if(TESK_TESTS)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(TESK_SWAPCHAIN_GLFW REQUIRED IMPORTED_TARGET glfw3)
  add_executable(tesk_render_swapchain_tests
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/swapchain/swapchain_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/gpu/gpu_env.cpp)
  target_link_libraries(tesk_render_swapchain_tests PRIVATE tesk_render_swapchain PkgConfig::TESK_SWAPCHAIN_GLFW
    GTest::gtest GTest::gtest_main)
  target_include_directories(tesk_render_swapchain_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  set_target_properties(tesk_render_swapchain_tests PROPERTIES TESK_NO_COVERAGE ON)
  add_test(NAME tesk_render_swapchain_xvfb
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/xvfb.sh 800x600x24 $<TARGET_FILE:tesk_render_swapchain_tests>)
  set_tests_properties(tesk_render_swapchain_xvfb PROPERTIES LABELS gui RESOURCE_LOCK x_display TIMEOUT 300
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tests/swapchain/x11.supp:print_suppressions=0")
endif()
