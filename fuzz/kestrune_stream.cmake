tesk_fuzz(fuzz_kestrune_stream SOURCES ${CMAKE_CURRENT_LIST_DIR}/kestrune_stream.cpp DEPS kestrune tesk_bake_kestrune)
