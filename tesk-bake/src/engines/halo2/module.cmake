# Halo 2's face to the jobs layer.
tesk_group_module(BAKE tesk_bake_halo2_engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/halo2.cpp
  DEPS tesk_core tesk_bake_report tesk_bake_halo2_vfs tesk_bake_halo2_scene)
