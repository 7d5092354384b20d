tesk_fuzz(fuzz_reflex_effect SOURCES ${CMAKE_CURRENT_LIST_DIR}/reflex_effect.cpp DEPS tesk_bake_reflex_assets)
