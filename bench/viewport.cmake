tesk_bench(bench_viewport SOURCES ${CMAKE_CURRENT_LIST_DIR}/viewport.cpp DEPS tesk_app_viewport_core tesk_app_driver)
