tesk_fuzz(fuzz_iw_zone SOURCES ${CMAKE_CURRENT_LIST_DIR}/iw_zone.cpp DEPS tesk_bake_iw_zone)
