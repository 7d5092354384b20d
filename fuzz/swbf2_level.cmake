tesk_fuzz(fuzz_swbf2_level SOURCES ${CMAKE_CURRENT_LIST_DIR}/swbf2_level.cpp DEPS tesk_bake_swbf2_vfs)
