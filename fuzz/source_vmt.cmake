tesk_fuzz(fuzz_source_vmt SOURCES ${CMAKE_CURRENT_LIST_DIR}/source_vmt.cpp DEPS tesk_bake_source_vmt tesk_bake_surfaceprops)
