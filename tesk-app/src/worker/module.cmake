tesk_group_module(APP tesk_app_worker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/protocol.cpp
    ${CMAKE_CURRENT_LIST_DIR}/server.cpp
    ${CMAKE_CURRENT_LIST_DIR}/krin.cpp
  DEPS tesk_core tesk_level tesk_bake_job tesk_bake_dispatch tesk_bake_run tesk_bake_report tesk_bake_blobs)

tesk_test(tesk_app_worker_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/worker/protocol_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/worker/server_test.cpp
  DEPS tesk_app_worker)
# The "krin" request in process and through the built worker.
tesk_test(tesk_app_worker_krin_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/worker/krin_test.cpp
  DEPS tesk_app_worker)
if(TARGET tesk_app_worker_krin_tests)
  target_include_directories(tesk_app_worker_krin_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk/tests)
  target_compile_definitions(tesk_app_worker_krin_tests PRIVATE TESK_EXE="$<TARGET_FILE:tesk>")
  add_dependencies(tesk_app_worker_krin_tests tesk)
endif()
