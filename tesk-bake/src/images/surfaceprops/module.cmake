tesk_group_module(BAKE tesk_bake_surfaceprops
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/surfaceprops.cpp
  DEPS tesk_core)
