tesk_group_module(APP tesk_app_worker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/protocol.cpp
    ${CMAKE_CURRENT_LIST_DIR}/server.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stills.cpp
  DEPS tesk_core tesk_level tesk_bake_job tesk_bake_dispatch tesk_bake_run tesk_bake_report tesk_bake_shots
       tesk_render_stills)

tesk_test(tesk_app_worker_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/worker/protocol_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/worker/server_test.cpp
  DEPS tesk_app_worker)

# Stills on the headless GPU in process; a child run covers the machine without one.
tesk_test(tesk_app_worker_stills_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/worker/stills_test.cpp
    ${CMAKE_SOURCE_DIR}/tesk-render/tests/gpu/gpu_env.cpp
  DEPS tesk_app_worker tesk_embed)
if(TARGET tesk_app_worker_stills_tests)
  target_include_directories(tesk_app_worker_stills_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk/tests
                             ${CMAKE_SOURCE_DIR}/tesk-render/tests)
endif()
