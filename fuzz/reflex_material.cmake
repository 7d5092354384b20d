tesk_fuzz(fuzz_reflex_material SOURCES ${CMAKE_CURRENT_LIST_DIR}/reflex_material.cpp
  DEPS tesk_bake_reflex_material deflate)
if(TARGET fuzz_reflex_material)
  target_include_directories(fuzz_reflex_material PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests)
endif()
