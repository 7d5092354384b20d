# Reflex Arena's face to the jobs layer.
tesk_group_module(BAKE tesk_bake_reflex_engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/reflex.cpp
  DEPS tesk_core tesk_bake_report tesk_bake_reflex_vfs tesk_bake_reflex_build)
