tesk_fuzz(fuzz_s2_phys SOURCES ${CMAKE_CURRENT_LIST_DIR}/s2_phys.cpp DEPS tesk_bake_source2_phys)
