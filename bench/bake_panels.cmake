tesk_bench(bench_bake_panels
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bake_panels.cpp
  DEPS tesk_app_app tesk_app_driver tesk_render tesk_imgui)
if(TARGET bench_bake_panels)
  target_include_directories(bench_bake_panels PRIVATE ${CMAKE_SOURCE_DIR}/tesk-render/src)
endif()
