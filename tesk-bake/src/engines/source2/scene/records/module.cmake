tesk_group_module(BAKE tesk_bake_source2_records
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/records.cpp
  DEPS tesk_core tesk_sim tesk_bake_ir tesk_bake_hull tesk_bake_entities tesk_bake_source2_phys)

tesk_test(tesk_bake_source2_records_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source2/scene/records_test.cpp
  DEPS tesk_bake_source2_records)
