tesk_bench(bench_post SOURCES ${CMAKE_CURRENT_LIST_DIR}/post.cpp DEPS tesk_bake_assemble)
target_include_directories(bench_post PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests ${CMAKE_SOURCE_DIR}/tesk-bake/tests/assembly/assemble
                                              ${CMAKE_SOURCE_DIR}/tesk-trace/tests)
