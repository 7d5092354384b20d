tesk_fuzz(fuzz_kestrune_entropy SOURCES ${CMAKE_CURRENT_LIST_DIR}/kestrune_entropy.cpp DEPS kestrune)
