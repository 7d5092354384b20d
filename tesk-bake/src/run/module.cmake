tesk_group_module(BAKE tesk_bake_run
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/run.cpp
  DEPS tesk_core tesk_level tesk_file tesk_embed tesk_symbols tesk_bake_job tesk_bake_dispatch tesk_bake_shots
       tesk_bake_cameras tesk_bake_report)

tesk_test(tesk_bake_run_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/run/driver_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/run/save_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/run/frontend_test.cpp
  DEPS tesk_bake_run)
if(TARGET tesk_bake_run_tests)
  target_include_directories(tesk_bake_run_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(tesk_bake_run_tests PRIVATE PkgConfig::DEFLATE)
endif()
