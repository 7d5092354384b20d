tesk_fuzz(fuzz_decode_baked SOURCES ${CMAKE_CURRENT_LIST_DIR}/decode_baked.cpp DEPS tesk_bake_atlas)
