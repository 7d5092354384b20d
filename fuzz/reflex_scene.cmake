tesk_fuzz(fuzz_reflex_scene SOURCES ${CMAKE_CURRENT_LIST_DIR}/reflex_scene.cpp DEPS tesk_bake_reflex_build)
