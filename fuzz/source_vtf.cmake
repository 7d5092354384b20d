tesk_fuzz(fuzz_source_vtf SOURCES ${CMAKE_CURRENT_LIST_DIR}/source_vtf.cpp DEPS tesk_bake_source_vtf)
