tesk_fuzz(fuzz_reflex_light SOURCES ${CMAKE_CURRENT_LIST_DIR}/reflex_light.cpp DEPS tesk_bake_reflex_assets)
