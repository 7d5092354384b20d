tesk_fuzz(fuzz_q3_shader SOURCES ${CMAKE_CURRENT_LIST_DIR}/q3_shader.cpp DEPS tesk_bake_q3)
