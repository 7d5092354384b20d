tesk_fuzz(fuzz_swbf2_cfg SOURCES ${CMAKE_CURRENT_LIST_DIR}/swbf2_cfg.cpp DEPS tesk_bake_swbf2_cfg)
