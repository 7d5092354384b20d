tesk_group_module(BAKE tesk_bake_run
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/run.cpp ${CMAKE_CURRENT_LIST_DIR}/still.cpp
  DEPS tesk_core tesk_codec tesk_level tesk_file tesk_embed tesk_symbols tesk_trace tesk_bake_job tesk_bake_dispatch
       tesk_bake_atlas tesk_bake_cameras tesk_bake_report)

tesk_test(tesk_bake_run_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/jobs/run/driver_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/jobs/run/save_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/jobs/run/frontend_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/jobs/run/still_test.cpp
  DEPS tesk_bake_run)
if(TARGET tesk_bake_run_tests)
  target_include_directories(tesk_bake_run_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tesk-trace/tests)
  target_link_libraries(tesk_bake_run_tests PRIVATE PkgConfig::DEFLATE)
endif()
