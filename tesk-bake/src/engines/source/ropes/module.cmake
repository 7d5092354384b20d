tesk_group_module(BAKE tesk_bake_source_ropes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ropes.cpp
  DEPS tesk_core tesk_symbols tesk_bake_ir tesk_bake_rope tesk_bake_report tesk_bake_entities tesk_bake_source_bsp
    tesk_bake_source_materials tesk_bake_source_props)

tesk_test(tesk_bake_source_ropes_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/ropes/ropes_test.cpp
  DEPS tesk_bake_source_ropes)
