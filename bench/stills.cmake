tesk_bench(bench_stills
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stills.cpp
  DEPS tesk_app_worker tesk_render tesk_embed tesk_bake_dispatch tesk_lib)
if(TARGET bench_stills)
  target_compile_definitions(bench_stills PRIVATE TESK_EXE="$<TARGET_FILE:tesk>")
  add_dependencies(bench_stills tesk)
endif()
if(TARGET bench_stills)
  target_include_directories(bench_stills PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests)
endif()
