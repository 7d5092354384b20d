tesk_fuzz(fuzz_apex_bsp SOURCES ${CMAKE_CURRENT_LIST_DIR}/apex_bsp.cpp DEPS tesk_bake_apex_bsp tesk_bake_apex_sprp)
