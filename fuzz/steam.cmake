tesk_fuzz(fuzz_steam SOURCES ${CMAKE_CURRENT_LIST_DIR}/steam.cpp DEPS tesk_bake_steam)
