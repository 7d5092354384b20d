tesk_bench(bench_viewport_labels SOURCES ${CMAKE_CURRENT_LIST_DIR}/viewport_labels.cpp
  DEPS tesk_app_view_markers)
