# The Blob files window's state and its requests.
tesk_group_module(APP tesk_app_tools_state
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools.cpp
  DEPS tesk_core tesk_app_worker)
