tesk_fuzz(fuzz_source_nav SOURCES ${CMAKE_CURRENT_LIST_DIR}/source_nav.cpp DEPS tesk_bake_source_nav)
