find_package(PkgConfig REQUIRED)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)

tesk_group_module(BAKE tesk_bake_minimap
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/render.cpp
  DEPS tesk_core tesk_level tesk_bake_atlas tesk_bake_report PkgConfig::STB)

# Runs over the baked level alone: no outside bytes to fuzz.
tesk_no_coverage(TARGET tesk_bake_minimap)

tesk_test(tesk_bake_minimap_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/passes/minimap/render_test.cpp
  DEPS tesk_bake_minimap)
if(TARGET tesk_bake_minimap_tests)
  target_compile_definitions(tesk_bake_minimap_tests PRIVATE TESK_MINIMAP_TESTS="${CMAKE_CURRENT_SOURCE_DIR}/tests/passes/minimap")
  # The child-process limits of the hostile-input cases.
  target_include_directories(tesk_bake_minimap_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-trace/tests)
endif()
