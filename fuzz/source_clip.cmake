tesk_fuzz(fuzz_source_clip SOURCES ${CMAKE_CURRENT_LIST_DIR}/source_clip.cpp DEPS tesk_bake_source_scene)
