tesk_bench(bench_view_pick SOURCES ${CMAKE_CURRENT_LIST_DIR}/view_pick.cpp
  DEPS tesk_app_view_pick tesk_app_view_colliders tesk_app_view_markers)
