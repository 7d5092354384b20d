tesk_bench(bench_shell
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell.cpp
  DEPS tesk_app_app)
if(TARGET bench_shell)
  target_compile_definitions(bench_shell PRIVATE TESK_CLIENT_HELPER="$<TARGET_FILE:tesk-client-helper>")
  add_dependencies(bench_shell tesk-client-helper)
endif()
