tesk_group_module(BAKE tesk_bake_source2_slots
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/slots.cpp
  DEPS tesk_core)

tesk_test(tesk_bake_source2_slots_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source2/resources/slots_test.cpp
  DEPS tesk_bake_source2_slots)
