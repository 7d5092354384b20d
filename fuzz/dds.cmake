tesk_fuzz(fuzz_dds SOURCES ${CMAKE_CURRENT_LIST_DIR}/dds.cpp DEPS tesk_bake_dds)
