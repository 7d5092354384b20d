tesk_group_module(BAKE tesk_bake_source2_propdata
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/propdata.cpp
  DEPS tesk_core tesk_bake_source2_resource)

tesk_test(tesk_bake_source2_propdata_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source2/resources/propdata_test.cpp
  DEPS tesk_bake_source2_propdata)
