tesk_bench(bench_panels SOURCES ${CMAKE_CURRENT_LIST_DIR}/panels.cpp DEPS tesk_app_library tesk_app_properties)
