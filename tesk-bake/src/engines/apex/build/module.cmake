tesk_group_module(BAKE tesk_bake_apex_build
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/build.cpp
  DEPS tesk_core tesk_level tesk_lighting tesk_sim tesk_bake_ir tesk_bake_report tesk_bake_materials tesk_bake_assemble
       tesk_bake_cubemap tesk_bake_apex_vfs tesk_bake_apex_bsp tesk_bake_apex_material tesk_bake_apex_entities
       tesk_bake_apex_props tesk_bake_apex_collision tesk_bake_apex_scene tesk_bake_apex_brushes
       tesk_bake_apex_lighting tesk_bake_apex_doorlight)

tesk_test(tesk_bake_apex_build_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/apex/build/build_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/apex/support/rpak_writer.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/apex/support/install_writer.cpp
  DEPS tesk_bake_apex_build kestrune_test_encoder
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
