tesk_fuzz(fuzz_level
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/level.cpp
  DEPS tesk_file tesk_payload)
