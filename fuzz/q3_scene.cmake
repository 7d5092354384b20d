tesk_fuzz(fuzz_q3_scene SOURCES ${CMAKE_CURRENT_LIST_DIR}/q3_scene.cpp DEPS tesk_bake_q3scene)
