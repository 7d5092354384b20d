# The Call of Duty games' face to the jobs layer.
tesk_group_module(BAKE tesk_bake_iw_engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/iw.cpp
  DEPS tesk_core tesk_bake_report tesk_bake_iw_vfs tesk_bake_iw_bake)
