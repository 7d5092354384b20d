tesk_fuzz(fuzz_s2_entity_pass SOURCES ${CMAKE_CURRENT_LIST_DIR}/s2_entity_pass.cpp DEPS tesk_bake_source2_pass)
