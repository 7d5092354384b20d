tesk_fuzz(fuzz_source_keyvalues SOURCES ${CMAKE_CURRENT_LIST_DIR}/source_keyvalues.cpp DEPS tesk_bake_keyvalues)
