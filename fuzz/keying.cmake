tesk_fuzz(fuzz_keying SOURCES ${CMAKE_CURRENT_LIST_DIR}/keying.cpp DEPS tesk_embed)
