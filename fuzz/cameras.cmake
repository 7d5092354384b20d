tesk_fuzz(fuzz_cameras SOURCES ${CMAKE_CURRENT_LIST_DIR}/cameras.cpp DEPS tesk_bake_cameras)
