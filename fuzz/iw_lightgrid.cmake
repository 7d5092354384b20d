tesk_fuzz(fuzz_iw_lightgrid SOURCES ${CMAKE_CURRENT_LIST_DIR}/iw_lightgrid.cpp DEPS tesk_bake_iw_lightgrid)
