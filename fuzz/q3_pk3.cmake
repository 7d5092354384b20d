tesk_fuzz(fuzz_q3_pk3 SOURCES ${CMAKE_CURRENT_LIST_DIR}/q3_pk3.cpp DEPS tesk_bake_q3)
