# The window's device and swapchain, on the GPU layer; the window system is handed in.
tesk_group_module(RENDER tesk_render_swapchain
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/swapchain.cpp
  DEPS tesk_render_gpu)
