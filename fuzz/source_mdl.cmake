tesk_fuzz(fuzz_source_mdl SOURCES ${CMAKE_CURRENT_LIST_DIR}/source_mdl.cpp DEPS tesk_bake_source_mdl)
