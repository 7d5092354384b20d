tesk_bench(bench_apex
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/apex.cpp ${CMAKE_SOURCE_DIR}/tesk-bake/tests/engines/apex/support/rpak_writer.cpp
  DEPS tesk_bake_apex_rpak tesk_bake_apex_texture tesk_bake_apex_material tesk_bake_apex_collision tesk_bake_apex_props tesk_bake_kestrune
       kestrune_test_encoder)
if(TARGET bench_apex)
  target_include_directories(bench_apex PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests)
endif()
