tesk_group_module(BAKE tesk_bake_source2_pass
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pass.cpp
  DEPS tesk_core tesk_sim tesk_symbols tesk_bake_ir tesk_bake_report tesk_bake_hull tesk_bake_source2_records
    tesk_bake_source2_materials tesk_bake_source2_emit tesk_bake_source2_collision tesk_bake_source2_mesh
    tesk_bake_source2_phys tesk_bake_source2_propdata tesk_bake_source2_entities tesk_bake_source2_ropes tesk_bake_source2_water
    tesk_bake_sourceents)

tesk_test(tesk_bake_source2_pass_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source2/scene/pass_test.cpp
  DEPS tesk_bake_source2_pass
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
