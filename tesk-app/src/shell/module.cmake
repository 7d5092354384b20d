# The window shell: one frame of the interface (input, fonts, requests), the status bar's
# texts, and the frame driver the tests and benchmarks run frames through.
set(TESK_FONT_SANS /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
set(TESK_FONT_MONO /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf)
foreach(f ${TESK_FONT_SANS} ${TESK_FONT_MONO})
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "${f} is missing: install fonts-dejavu-core (scripts/install-deps.sh)")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/fonts/fonts.S.in ${CMAKE_CURRENT_BINARY_DIR}/shell_fonts.S @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/shell_fonts.S PROPERTIES
  OBJECT_DEPENDS "${TESK_FONT_SANS};${TESK_FONT_MONO}")

tesk_group_module(APP tesk_app_shell
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/window/frame.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fonts/fonts.cpp
    ${CMAKE_CURRENT_BINARY_DIR}/shell_fonts.S
    ${CMAKE_CURRENT_LIST_DIR}/status_text.cpp
  DEPS tesk_core tesk_app_menus tesk_imgui)

tesk_group_module(APP tesk_app_driver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver/driver.cpp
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
