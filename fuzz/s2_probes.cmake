tesk_fuzz(fuzz_s2_probes SOURCES ${CMAKE_CURRENT_LIST_DIR}/s2_probes.cpp DEPS tesk_bake_source2_probes)
