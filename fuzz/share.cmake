tesk_fuzz(fuzz_share SOURCES ${CMAKE_CURRENT_LIST_DIR}/share.cpp DEPS tesk_bake_share)
