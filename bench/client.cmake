tesk_bench(bench_client
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/client.cpp
  DEPS tesk_app_worker)
if(TARGET bench_client)
  target_compile_definitions(bench_client PRIVATE TESK_CLIENT_HELPER="$<TARGET_FILE:tesk-client-helper>")
  add_dependencies(bench_client tesk-client-helper)
endif()
