tesk_bench(bench_iw_grid
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/iw_grid.cpp
  DEPS tesk_bake_iw_lightgrid)
# The light-grid writer of the tests builds the fixture.
target_include_directories(bench_iw_grid PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests/engines/iw)
