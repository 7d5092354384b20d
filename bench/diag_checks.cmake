tesk_bench(bench_diag_checks SOURCES ${CMAKE_CURRENT_LIST_DIR}/diag_checks.cpp DEPS tesk_diag_checks tesk_level tesk_bake_dispatch)
if(TARGET bench_diag_checks)
  target_include_directories(bench_diag_checks PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests)
endif()
