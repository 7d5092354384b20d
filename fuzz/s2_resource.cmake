tesk_fuzz(fuzz_s2_resource SOURCES ${CMAKE_CURRENT_LIST_DIR}/s2_resource.cpp DEPS tesk_bake_source2_resource)
