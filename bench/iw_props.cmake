tesk_bench(bench_iw_props
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/iw_props.cpp
  DEPS tesk_bake_iw_scene squish)
# The in-memory map of the scene tests and its model builders.
target_include_directories(bench_iw_props PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests/engines/iw)
# qhull is the first hull build's baseline.
find_package(Qhull REQUIRED)
target_link_libraries(bench_iw_props PRIVATE Qhull::qhull_r)
