tesk_bench(bench_panels
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/panels.cpp
  DEPS tesk_app_app tesk_app_driver tesk_render tesk_imgui)
if(TARGET bench_panels)
  target_include_directories(bench_panels PRIVATE ${CMAKE_SOURCE_DIR}/tesk-render/src)
endif()
