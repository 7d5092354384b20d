# The real window on GLFW, drawn through Vulkan (or OpenGL where no Vulkan device
# presents), with its icon.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TESK_GLFW REQUIRED IMPORTED_TARGET glfw3)
pkg_check_modules(TESK_WINDOW_SPNG REQUIRED IMPORTED_TARGET spng)
set(TESK_ICON ${CMAKE_CURRENT_LIST_DIR}/icon.png)
configure_file(${CMAKE_CURRENT_LIST_DIR}/icon.S.in ${CMAKE_CURRENT_BINARY_DIR}/shell_icon.S @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/shell_icon.S PROPERTIES OBJECT_DEPENDS ${TESK_ICON})
tesk_group_module(APP tesk_app_window
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window.cpp ${CMAKE_CURRENT_BINARY_DIR}/shell_icon.S
  DEPS tesk_app_app tesk_render_swapchain tesk_render_ui PkgConfig::TESK_GLFW PkgConfig::TESK_WINDOW_SPNG ${CMAKE_DL_LIBS})

if(TESK_TESTS)
  add_test(NAME tesk_app_window_xvfb
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/app/window_test.sh $<TARGET_FILE:tesk>
            ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/window.supp ${CMAKE_CURRENT_SOURCE_DIR}/tests/data/golden
            ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/screenshot_like.py)
  set_tests_properties(tesk_app_window_xvfb PROPERTIES LABELS gui RESOURCE_LOCK x_display TIMEOUT 120)
endif()
