tesk_group_module(BAKE tesk_bake_source2_resource
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/resource.cpp
  DEPS tesk_core tesk_bake_bytes tesk_bake_source2_kv3)

tesk_test(tesk_bake_source2_resource_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source2/resources/resource_test.cpp
  DEPS tesk_bake_source2_resource
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
