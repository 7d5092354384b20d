tesk_group_module(BAKE tesk_bake_job
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/job.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wire.cpp
    ${CMAKE_CURRENT_LIST_DIR}/event.cpp
    ${CMAKE_CURRENT_LIST_DIR}/preset_toml.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mount.cpp
  DEPS tesk_core tesk_level tesk_bake_report tesk_bake_steam tesk_bake_tomlkit)

tesk_test(tesk_bake_job_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/jobs/job/patch_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/jobs/job/command_line_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/jobs/job/wire_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/jobs/job/event_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/jobs/job/roundtrip_test.cpp
  DEPS tesk_bake_job)
