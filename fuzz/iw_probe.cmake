tesk_fuzz(fuzz_iw_probe SOURCES ${CMAKE_CURRENT_LIST_DIR}/iw_probe.cpp DEPS tesk_bake_iw_probe)
