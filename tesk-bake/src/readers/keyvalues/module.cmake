tesk_group_module(BAKE tesk_bake_keyvalues
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/keyvalues.cpp
  DEPS tesk_core)

tesk_test(tesk_bake_keyvalues_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/readers/keyvalues/keyvalues_test.cpp
  DEPS tesk_bake_keyvalues
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1"
  TIMEOUT 60)
