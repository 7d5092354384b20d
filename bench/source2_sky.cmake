tesk_bench(bench_source2_sky SOURCES ${CMAKE_CURRENT_LIST_DIR}/source2_sky.cpp DEPS tesk_bake_source2_sky)
if(TARGET bench_source2_sky)
  target_include_directories(bench_source2_sky PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests)
endif()
