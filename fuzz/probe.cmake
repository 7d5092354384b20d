tesk_fuzz(fuzz_probe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/probe.cpp
  DEPS tesk_bake_probe)
