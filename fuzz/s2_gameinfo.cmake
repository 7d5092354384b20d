tesk_fuzz(fuzz_s2_gameinfo SOURCES ${CMAKE_CURRENT_LIST_DIR}/s2_gameinfo.cpp DEPS tesk_bake_source2_vfs)
