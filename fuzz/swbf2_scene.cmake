tesk_fuzz(fuzz_swbf2_scene SOURCES ${CMAKE_CURRENT_LIST_DIR}/swbf2_scene.cpp DEPS tesk_bake_swbf2_scene)
