tesk_bench(bench_shell_frame
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_frame.cpp
  DEPS tesk_app_app tesk_app_driver tesk_render tesk_imgui)
if(TARGET bench_shell_frame)
  target_include_directories(bench_shell_frame PRIVATE ${CMAKE_SOURCE_DIR}/tesk-render/src)
endif()
