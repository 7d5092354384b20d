tesk_group_module(BAKE tesk_bake_source2_models
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/models.cpp
  DEPS tesk_core tesk_bake_report tesk_bake_source2_mesh tesk_bake_source2_vfs tesk_bake_source2_resource)

tesk_test(tesk_bake_source2_models_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source2/scene/models_test.cpp
  DEPS tesk_bake_source2_models
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
