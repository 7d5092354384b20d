tesk_fuzz(fuzz_texture_decode SOURCES ${CMAKE_CURRENT_LIST_DIR}/texture_decode.cpp DEPS tesk_bake_atlas)
