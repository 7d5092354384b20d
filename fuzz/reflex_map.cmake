tesk_fuzz(fuzz_reflex_map SOURCES ${CMAKE_CURRENT_LIST_DIR}/reflex_map.cpp DEPS tesk_bake_reflex_scene)
