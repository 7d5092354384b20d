tesk_fuzz(fuzz_apex_entities SOURCES ${CMAKE_CURRENT_LIST_DIR}/apex_entities.cpp DEPS tesk_bake_apex_entities)
