tesk_bench(bench_apex_scene
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/apex_scene.cpp
    ${CMAKE_SOURCE_DIR}/tesk-bake/tests/engines/apex/support/rpak_writer.cpp
    ${CMAKE_SOURCE_DIR}/tesk-bake/tests/engines/apex/support/install_writer.cpp
  DEPS tesk_bake_apex_build tesk_bake_apex_scene tesk_bake_apex_lighting tesk_bake_apex_doorlight kestrune_test_encoder)
if(TARGET bench_apex_scene)
  target_include_directories(bench_apex_scene PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests)
endif()
