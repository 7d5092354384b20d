tesk_group_module(BAKE tesk_bake_apex_material
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/material.cpp
  DEPS tesk_core tesk_geometry tesk_bake_atlas tesk_bake_report tesk_bake_apex_rpak tesk_bake_apex_vfs
       tesk_bake_apex_texture tesk_bake_apex_bsp PkgConfig::STB)

tesk_test(tesk_bake_apex_material_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/apex/material/material_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/apex/support/rpak_writer.cpp
  DEPS tesk_bake_apex_material kestrune_test_encoder
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
if(TESK_TESTS)
  tesk_test_target(tesk_bake_apex_material_tests test)
  target_compile_definitions(${test} PRIVATE
    TESK_APEX_PAK_PY="${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/apex/support/write_pak.py")
endif()
