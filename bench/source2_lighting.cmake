tesk_bench(bench_source2_lighting SOURCES ${CMAKE_CURRENT_LIST_DIR}/source2_lighting.cpp DEPS tesk_bake_source2_lighting)
if(TARGET bench_source2_lighting)
  target_include_directories(bench_source2_lighting PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests)
endif()
