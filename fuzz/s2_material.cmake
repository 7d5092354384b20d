tesk_fuzz(fuzz_s2_material SOURCES ${CMAKE_CURRENT_LIST_DIR}/s2_material.cpp
  DEPS tesk_bake_source2_material tesk_bake_source2_slots)
