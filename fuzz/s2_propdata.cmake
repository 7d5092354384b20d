tesk_fuzz(fuzz_s2_propdata SOURCES ${CMAKE_CURRENT_LIST_DIR}/s2_propdata.cpp DEPS tesk_bake_source2_propdata)
