tesk_fuzz(fuzz_halo2_scene SOURCES ${CMAKE_CURRENT_LIST_DIR}/halo2_scene.cpp DEPS tesk_bake_halo2_scene)
if(TARGET fuzz_halo2_scene)
  target_include_directories(fuzz_halo2_scene PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests)
endif()
