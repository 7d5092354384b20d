tesk_group_module(BAKE tesk_bake_source_vmt
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vmt.cpp
  DEPS tesk_core tesk_geometry tesk_bake_keyvalues tesk_bake_surfaceprops)

tesk_test(tesk_bake_source_vmt_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/vmt/vmt_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/vmt/queries_test.cpp
  DEPS tesk_bake_source_vmt)
