tesk_fuzz(fuzz_swbf2_texture SOURCES ${CMAKE_CURRENT_LIST_DIR}/swbf2_texture.cpp DEPS tesk_bake_swbf2_texture)
