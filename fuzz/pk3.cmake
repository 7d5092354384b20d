tesk_fuzz(fuzz_pk3 SOURCES ${CMAKE_CURRENT_LIST_DIR}/pk3.cpp DEPS tesk_bake_pk3)
