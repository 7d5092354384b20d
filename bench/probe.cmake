tesk_bench(bench_probe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/probe.cpp
  DEPS tesk_bake_probe tesk_app_worker tesk_bake_dispatch tesk_bake_run tesk_diag_checks tesk_lib)
if(TARGET bench_probe)
  target_compile_definitions(bench_probe PRIVATE TESK_EXE="$<TARGET_FILE:tesk>")
  target_include_directories(bench_probe PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests)
  add_dependencies(bench_probe tesk)
endif()
