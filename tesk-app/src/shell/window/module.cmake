# The window shell: one frame of the interface (input, embedded fonts, requests) and the
# status bar's texts.
set(TESK_SHELL_DIR ${CMAKE_CURRENT_LIST_DIR}/..)
set(TESK_FONT_SANS /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
set(TESK_FONT_MONO /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf)
foreach(f ${TESK_FONT_SANS} ${TESK_FONT_MONO})
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "${f} is missing: install fonts-dejavu-core (scripts/install-deps.sh)")
  endif()
endforeach()
configure_file(${TESK_SHELL_DIR}/fonts/fonts.S.in ${CMAKE_CURRENT_BINARY_DIR}/shell_fonts.S @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/shell_fonts.S PROPERTIES
  OBJECT_DEPENDS "${TESK_FONT_SANS};${TESK_FONT_MONO}")

tesk_group_module(APP tesk_app_shell
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/frame.cpp
    ${TESK_SHELL_DIR}/fonts/fonts.cpp
    ${CMAKE_CURRENT_BINARY_DIR}/shell_fonts.S
    ${TESK_SHELL_DIR}/status_text.cpp
  DEPS tesk_core tesk_app_menus tesk_imgui)
