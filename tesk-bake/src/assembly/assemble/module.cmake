tesk_group_module(BAKE tesk_bake_assemble
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/atlas.cpp
    ${CMAKE_CURRENT_LIST_DIR}/geometry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/faces.cpp
    ${CMAKE_CURRENT_LIST_DIR}/colliders.cpp
    ${CMAKE_CURRENT_LIST_DIR}/skies.cpp
    ${CMAKE_CURRENT_LIST_DIR}/props.cpp
    ${CMAKE_CURRENT_LIST_DIR}/flags.cpp
    ${CMAKE_CURRENT_LIST_DIR}/post.cpp
    ${CMAKE_CURRENT_LIST_DIR}/driver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bake.cpp
  DEPS tesk_core tesk_geometry tesk_symbols tesk_sim tesk_lighting tesk_bc tesk_trace tesk_gametypes tesk_bake_ir tesk_bake_atlas tesk_bake_bcenc tesk_bake_report tesk_bake_cubemap tesk_bake_probes tesk_bake_lightgrid
       tesk_bake_lights tesk_bake_play tesk_bake_spawns tesk_bake_skyvis tesk_bake_sunvis tesk_bake_acoustics tesk_bake_deathmatch tesk_bake_minimap)

tesk_test(tesk_bake_assemble_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/assembly/assemble/atlas_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/assembly/assemble/geometry_test.cpp
  DEPS tesk_bake_assemble)
if(TARGET tesk_bake_assemble_tests)
  target_compile_definitions(tesk_bake_assemble_tests PRIVATE TESK_PIL_DECODE="${CMAKE_SOURCE_DIR}/tesk/tests/bc/pil_decode.py")
endif()

tesk_test(tesk_bake_assemble_driver_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/assembly/assemble/driver_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/assembly/assemble/parts_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/assembly/assemble/props_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/assembly/assemble/post_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/assembly/assemble/stages_test.cpp
  DEPS tesk_bake_assemble tesk_level tesk_symbols tesk_embed)
if(TARGET tesk_bake_assemble_driver_tests)
  target_include_directories(tesk_bake_assemble_driver_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-trace/tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
endif()
