tesk_fuzz(fuzz_reflex_mesh SOURCES ${CMAKE_CURRENT_LIST_DIR}/reflex_mesh.cpp DEPS tesk_bake_reflex_assets)
