# Apex Legends' face to the jobs layer.
tesk_group_module(BAKE tesk_bake_apex_engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/apex.cpp
  DEPS tesk_core tesk_bake_report tesk_bake_apex_vfs tesk_bake_apex_build)
