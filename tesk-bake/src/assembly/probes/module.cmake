tesk_group_module(BAKE tesk_bake_probes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/probes.cpp
  DEPS tesk_core tesk_level tesk_bake_ir tesk_bake_report tesk_bake_cubemap)

tesk_test(tesk_bake_probes_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/assembly/probes/probes_test.cpp
  DEPS tesk_bake_probes)
