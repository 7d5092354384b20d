tesk_fuzz(fuzz_apex_rpak SOURCES ${CMAKE_CURRENT_LIST_DIR}/apex_rpak.cpp DEPS tesk_bake_apex_vfs tesk_bake_apex_texture)
