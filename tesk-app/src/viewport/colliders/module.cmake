# The collider mask and the collider meshes per ground chunk, with their build thread.
tesk_group_module(APP tesk_app_view_colliders
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/siphash.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mask.cpp
    ${CMAKE_CURRENT_LIST_DIR}/chunk.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cache.cpp
  DEPS tesk_core tesk_app_view_debug tesk_app_view_data tesk_app_text tesk_diag_text tesk_render_gpu
       tesk_render_overlay tesk_trace)
tesk_test(tesk_app_view_colliders_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewport/colliders_test.cpp
    ${CMAKE_SOURCE_DIR}/tesk-app/tests/support/exit_main.cpp
    ${CMAKE_SOURCE_DIR}/tesk-render/tests/gpu/gpu_env.cpp
  DEPS tesk_app_view_colliders tesk_embed)
if(TARGET tesk_app_view_colliders_tests)
  target_include_directories(tesk_app_view_colliders_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-render/tests
                             ${CMAKE_SOURCE_DIR}/tesk/tests ${CMAKE_SOURCE_DIR}/tesk-trace/tests)
endif()
