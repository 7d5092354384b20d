tesk_fuzz(fuzz_s2_mesh SOURCES ${CMAKE_CURRENT_LIST_DIR}/s2_mesh.cpp DEPS tesk_bake_source2_mesh)
