tesk_bench(bench_panels SOURCES ${CMAKE_CURRENT_LIST_DIR}/panels.cpp
  DEPS tesk_app_library tesk_app_properties tesk_app_outliner tesk_embed tesk_bake_atlas)
target_include_directories(bench_panels PRIVATE ${CMAKE_SOURCE_DIR}/tesk-app/tests/panels ${CMAKE_SOURCE_DIR}/tesk/tests)
