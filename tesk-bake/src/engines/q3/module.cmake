# Quake 3's face to the jobs layer.
tesk_group_module(BAKE tesk_bake_q3_engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/q3.cpp
  DEPS tesk_core tesk_bake_pk3 tesk_bake_q3scene tesk_bake_sky tesk_bake_assemble tesk_bake_report)
