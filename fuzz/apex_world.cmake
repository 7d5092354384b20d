tesk_fuzz(fuzz_apex_world SOURCES ${CMAKE_CURRENT_LIST_DIR}/apex_world.cpp
  DEPS tesk_bake_apex_scene tesk_bake_apex_brushes tesk_bake_apex_doorlight)
