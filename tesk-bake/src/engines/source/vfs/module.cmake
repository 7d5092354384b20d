tesk_group_module(BAKE tesk_bake_source_vfs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vfs.cpp
  DEPS tesk_core tesk_bake_pk3 tesk_bake_vpk)
