tesk_bench(bench_menus_frame
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/menus_frame.cpp
  DEPS tesk_app_app tesk_app_driver tesk_render tesk_imgui)
if(TARGET bench_menus_frame)
  target_include_directories(bench_menus_frame PRIVATE ${CMAKE_SOURCE_DIR}/tesk-render/src)
endif()
