tesk_fuzz(fuzz_level_edit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/level_edit.cpp
  DEPS tesk_embed)
