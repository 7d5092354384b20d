tesk_group_module(BAKE tesk_bake_source_probe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/probe.cpp
  DEPS tesk_core tesk_lighting tesk_bake_ir tesk_bake_cubemap tesk_bake_report tesk_bake_source_bsp
    tesk_bake_source_vfs tesk_bake_source_vtf)

tesk_test(tesk_bake_source_probe_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/probe/probe_test.cpp
  DEPS tesk_bake_source_probe)
