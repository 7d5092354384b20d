tesk_group_module(BAKE tesk_bake_assemble
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/atlas.cpp
    ${CMAKE_CURRENT_LIST_DIR}/geometry.cpp
  DEPS tesk_core tesk_geometry tesk_symbols tesk_sim tesk_lighting tesk_bc tesk_bake_ir tesk_bake_atlas tesk_bake_bcenc tesk_bake_report)

tesk_test(tesk_bake_assemble_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/assemble/atlas_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/assemble/geometry_test.cpp
  DEPS tesk_bake_assemble)
if(TARGET tesk_bake_assemble_tests)
  target_compile_definitions(tesk_bake_assemble_tests PRIVATE TESK_PIL_DECODE="${CMAKE_SOURCE_DIR}/tesk/tests/bc/pil_decode.py")
endif()
