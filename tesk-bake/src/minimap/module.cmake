tesk_group_module(BAKE tesk_bake_minimap
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/options.cpp
  DEPS tesk_core)
