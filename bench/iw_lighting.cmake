tesk_bench(bench_iw_lighting
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/iw_lighting.cpp
  DEPS tesk_bake_iw_iwi tesk_bake_iw_lighting tesk_bc squish)
# The IWI writer of the tests builds the fixtures.
target_include_directories(bench_iw_lighting PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests/engines/iw)
