tesk_fuzz(fuzz_inspect SOURCES ${CMAKE_CURRENT_LIST_DIR}/inspect.cpp DEPS tesk_bake_inspect tesk_bake_blobs)
