tesk_group_module(BAKE tesk_bake_halo2_section
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/section.cpp
  DEPS tesk_core tesk_bake_bytes tesk_bake_halo2_cache)

tesk_test(tesk_bake_halo2_section_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/halo2/section_test.cpp
  DEPS tesk_bake_halo2_section)
