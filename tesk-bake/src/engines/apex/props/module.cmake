tesk_group_module(BAKE tesk_bake_apex_props
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/props.cpp ${CMAKE_CURRENT_LIST_DIR}/build.cpp
  DEPS tesk_core tesk_bake_report tesk_bake_apex_vfs tesk_bake_apex_mdl tesk_bake_apex_sprp tesk_bake_apex_entities
       tesk_bake_apex_material tesk_bake_hull tesk_bake_ir)

tesk_test(tesk_bake_apex_props_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/apex/props/props_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/apex/props/build_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/apex/support/rpak_writer.cpp
  DEPS tesk_bake_apex_props kestrune_test_encoder)
