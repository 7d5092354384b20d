tesk_group_module(BAKE tesk_bake_reflex_build
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/brushes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/entities.cpp
    ${CMAKE_CURRENT_LIST_DIR}/props.cpp
    ${CMAKE_CURRENT_LIST_DIR}/build.cpp
  DEPS tesk_core tesk_level tesk_lighting tesk_sim tesk_symbols tesk_bake_ir tesk_bake_report tesk_bake_play
       tesk_bake_hull tesk_bake_materials tesk_bake_assemble tesk_bake_reflex_vfs tesk_bake_reflex_map
       tesk_bake_reflex_scene tesk_bake_reflex_sky tesk_bake_reflex_assets tesk_bake_reflex_material)

tesk_test(tesk_bake_reflex_build_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/reflex/brushes_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/reflex/entities_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/reflex/props_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/reflex/build_test.cpp
  DEPS tesk_bake_reflex_build PkgConfig::DEFLATE
  # Hostile counts must fail or be capped without any large allocation.
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
