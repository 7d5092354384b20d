tesk_fuzz(fuzz_small_sections
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/small_sections.cpp
  DEPS tesk_codec tesk_bc)
