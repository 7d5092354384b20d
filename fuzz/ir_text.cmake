tesk_fuzz(fuzz_ir_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/ir_text.cpp DEPS tesk_bake_ir)
