# Star Wars Battlefront II's face to the jobs layer.
tesk_group_module(BAKE tesk_bake_swbf2_engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/swbf2.cpp
  DEPS tesk_core tesk_bake_report tesk_bake_swbf2_vfs tesk_bake_swbf2_scene)
