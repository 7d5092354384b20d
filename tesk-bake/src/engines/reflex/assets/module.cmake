tesk_group_module(BAKE tesk_bake_reflex_assets
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/mesh.cpp
    ${CMAKE_CURRENT_LIST_DIR}/effect.cpp
    ${CMAKE_CURRENT_LIST_DIR}/textureset.cpp
    ${CMAKE_CURRENT_LIST_DIR}/light.cpp
  DEPS tesk_core tesk_bc tesk_bake_bytes tesk_bake_dds tesk_bake_atlas tesk_bake_cubemap tesk_bake_ir)

tesk_test(tesk_bake_reflex_assets_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/reflex/mesh_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/reflex/effect_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/reflex/textureset_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/reflex/light_test.cpp
  DEPS tesk_bake_reflex_assets
  # Hostile counts must fail without any large allocation.
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
if(TESK_TESTS)
  tesk_test_target(tesk_bake_reflex_assets_tests test)
  target_compile_definitions(${test} PRIVATE
    TESK_PIL_DECODE="${CMAKE_SOURCE_DIR}/tesk/tests/bc/pil_decode.py"
    TESK_REFLEX_LIGHT_PY="${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/reflex/light_reference.py")
endif()
