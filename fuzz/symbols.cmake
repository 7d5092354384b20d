tesk_fuzz(fuzz_symbols SOURCES ${CMAKE_CURRENT_LIST_DIR}/symbols.cpp DEPS tesk_symbols)
