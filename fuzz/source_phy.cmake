tesk_fuzz(fuzz_source_phy SOURCES ${CMAKE_CURRENT_LIST_DIR}/source_phy.cpp DEPS tesk_bake_source_phy)
