tesk_fuzz(fuzz_swbf2_world SOURCES ${CMAKE_CURRENT_LIST_DIR}/swbf2_world.cpp DEPS tesk_bake_swbf2_world)
