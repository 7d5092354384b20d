tesk_group_module(BAKE tesk_bake_iw_bake
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bake.cpp
  DEPS tesk_core tesk_level tesk_bake_ir tesk_bake_report tesk_bake_assemble tesk_bake_cubemap tesk_bake_iw_vfs
       tesk_bake_iw_scene tesk_bake_iw_sky)
