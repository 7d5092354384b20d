tesk_fuzz(fuzz_swbf2_model SOURCES ${CMAKE_CURRENT_LIST_DIR}/swbf2_model.cpp DEPS tesk_bake_swbf2_model)
