tesk_group_module(BAKE tesk_bake_reflex_material
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/material.cpp
  DEPS tesk_core tesk_geometry tesk_symbols tesk_bake_bytes tesk_bake_dds tesk_bake_atlas tesk_bake_ir
       tesk_bake_entities tesk_bake_report tesk_bake_reflex_vfs tesk_bake_reflex_assets)

tesk_test(tesk_bake_reflex_material_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/reflex/material_test.cpp
  DEPS tesk_bake_reflex_material PkgConfig::DEFLATE
  # Hostile counts must fail without any large allocation.
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
if(TESK_TESTS)
  tesk_test_target(tesk_bake_reflex_material_tests test)
  target_include_directories(${test} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
endif()
