tesk_fuzz(fuzz_shots_lines SOURCES ${CMAKE_CURRENT_LIST_DIR}/shots_lines.cpp DEPS tesk_bake_shots)
