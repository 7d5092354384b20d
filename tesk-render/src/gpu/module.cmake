tesk_group_module(RENDER tesk_render_gpu
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/gpu.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vk.cpp
  DEPS tesk_core ${CMAKE_DL_LIBS})

tesk_test(tesk_render_gpu_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/gpu/gpu_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/gpu/gpu_env.cpp
  DEPS tesk_render_gpu)
