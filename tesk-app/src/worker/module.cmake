tesk_group_module(APP tesk_app_worker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/client.cpp
    ${CMAKE_CURRENT_LIST_DIR}/protocol.cpp
    ${CMAKE_CURRENT_LIST_DIR}/server.cpp
  DEPS tesk_core tesk_level tesk_bake_job tesk_bake_dispatch tesk_bake_run tesk_bake_report)

tesk_test(tesk_app_worker_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/worker/protocol_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/worker/server_test.cpp
  DEPS tesk_app_worker)

# The client logs through the GUI's log.
target_link_libraries(tesk_app_worker PUBLIC tesk_app_logfile)

# The edit request's refusals, in process.
tesk_test(tesk_app_worker_edit_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/worker/edit_test.cpp
  DEPS tesk_app_worker)
