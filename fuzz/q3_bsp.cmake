tesk_fuzz(fuzz_q3_bsp SOURCES ${CMAKE_CURRENT_LIST_DIR}/q3_bsp.cpp DEPS tesk_bake_q3)
