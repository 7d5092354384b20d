tesk_fuzz(fuzz_swbf2_terrain SOURCES ${CMAKE_CURRENT_LIST_DIR}/swbf2_terrain.cpp DEPS tesk_bake_swbf2_terrain)
