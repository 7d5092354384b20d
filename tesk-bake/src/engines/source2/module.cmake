# Source 2's face to the jobs layer.
tesk_group_module(BAKE tesk_bake_source2_engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/source2.cpp
  DEPS tesk_core tesk_bake_pk3 tesk_bake_report tesk_bake_source2_vfs tesk_bake_source2_bake)
