tesk_fuzz(fuzz_krin SOURCES ${CMAKE_CURRENT_LIST_DIR}/krin.cpp DEPS tesk_krin)
