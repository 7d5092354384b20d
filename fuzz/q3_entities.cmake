tesk_fuzz(fuzz_q3_entities SOURCES ${CMAKE_CURRENT_LIST_DIR}/q3_entities.cpp DEPS tesk_bake_q3)
