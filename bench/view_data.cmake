tesk_bench(bench_view_data SOURCES ${CMAKE_CURRENT_LIST_DIR}/view_data.cpp DEPS tesk_app_view_data)
