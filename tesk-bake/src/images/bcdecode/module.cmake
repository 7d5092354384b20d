tesk_group_module(BAKE tesk_bake_bcdecode
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bcdecode.cpp
  DEPS tesk_core tesk_bc)
