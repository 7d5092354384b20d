tesk_fuzz(fuzz_lighting
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lighting.cpp
  DEPS tesk_lighting)
