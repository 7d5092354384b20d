tesk_group_module(BAKE tesk_bake_apex_doorlight
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/doorlight.cpp
  DEPS tesk_core tesk_bake_ir)

tesk_test(tesk_bake_apex_doorlight_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/apex/doorlight/doorlight_test.cpp
  DEPS tesk_bake_apex_doorlight)
