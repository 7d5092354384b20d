tesk_bench(bench_settings
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings.cpp
  DEPS tesk_app_settings)
