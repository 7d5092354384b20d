tesk_fuzz(fuzz_s2_entities SOURCES ${CMAKE_CURRENT_LIST_DIR}/s2_entities.cpp DEPS tesk_bake_source2_entities)
