tesk_fuzz(fuzz_entities SOURCES ${CMAKE_CURRENT_LIST_DIR}/entities.cpp DEPS tesk_bake_entities)
