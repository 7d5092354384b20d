tesk_fuzz(fuzz_iw_post SOURCES ${CMAKE_CURRENT_LIST_DIR}/iw_post.cpp DEPS tesk_bake_iw_post)
