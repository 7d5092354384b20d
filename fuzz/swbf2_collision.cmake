tesk_fuzz(fuzz_swbf2_collision SOURCES ${CMAKE_CURRENT_LIST_DIR}/swbf2_collision.cpp DEPS tesk_bake_swbf2_collision)
