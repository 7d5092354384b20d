tesk_fuzz(fuzz_lzma_lump SOURCES ${CMAKE_CURRENT_LIST_DIR}/lzma_lump.cpp DEPS tesk_bake_lzma)
