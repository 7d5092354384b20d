tesk_fuzz(fuzz_s2_post SOURCES ${CMAKE_CURRENT_LIST_DIR}/s2_post.cpp DEPS tesk_bake_source2_post)
