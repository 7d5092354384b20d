tesk_fuzz(fuzz_q3_build SOURCES ${CMAKE_CURRENT_LIST_DIR}/q3_build.cpp
  DEPS tesk_bake_q3scene tesk_bake_assemble tesk_bake_sky)
if(TARGET fuzz_q3_build)
  target_include_directories(fuzz_q3_build PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests)
endif()
