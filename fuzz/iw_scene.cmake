tesk_fuzz(fuzz_iw_scene SOURCES ${CMAKE_CURRENT_LIST_DIR}/iw_scene.cpp DEPS tesk_bake_iw_scene)
