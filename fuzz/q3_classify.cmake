tesk_fuzz(fuzz_q3_classify SOURCES ${CMAKE_CURRENT_LIST_DIR}/q3_classify.cpp DEPS tesk_bake_q3scene)
