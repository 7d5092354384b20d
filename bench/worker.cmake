tesk_bench(bench_worker
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/worker.cpp
  DEPS tesk_app_worker tesk_lib)
if(TARGET bench_worker)
  target_compile_definitions(bench_worker PRIVATE TESK_EXE="$<TARGET_FILE:tesk>")
  add_dependencies(bench_worker tesk)
endif()
