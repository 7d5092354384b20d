# The menus and dialogs: the command table with the shortcut matching, the modal host's
# kinds and sizes.
tesk_group_module(APP tesk_app_menus
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/command.cpp
    ${CMAKE_CURRENT_LIST_DIR}/modal_size.cpp
    ${CMAKE_CURRENT_LIST_DIR}/log.cpp
  DEPS)

tesk_test(tesk_app_menus_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/menus/command_test.cpp
  DEPS tesk_app_menus)
