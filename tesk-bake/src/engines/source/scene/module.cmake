tesk_group_module(BAKE tesk_bake_source_scene
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/build.cpp
    ${CMAKE_CURRENT_LIST_DIR}/doors.cpp
    ${CMAKE_CURRENT_LIST_DIR}/overlays.cpp
  DEPS tesk_core tesk_geometry tesk_symbols tesk_sim tesk_bake_atlas tesk_bake_ir tesk_bake_report tesk_bake_source_vfs
    tesk_bake_source_vtf tesk_bake_source_vmt tesk_bake_source_bsp tesk_bake_materials tesk_bake_entities tesk_bake_source_disp tesk_bake_source_lights tesk_bake_source_io tesk_bake_source_post tesk_bake_play tesk_bake_sourceents
    tesk_bake_source_materials tesk_bake_source_props tesk_bake_source_skybox3d
    tesk_bake_source_grid tesk_bake_source_probe tesk_bake_source_ropes)

# Hurt volumes are made with the assembly's collider routine.
target_link_libraries(tesk_bake_source_scene PUBLIC tesk_bake_assemble)

tesk_test(tesk_bake_source_scene_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/scene/doors_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/scene/overlays_test.cpp
  DEPS tesk_bake_source_scene tesk_bake_vpk tesk_bake_pk3)
if(TESK_TESTS)
  tesk_test_target(tesk_bake_source_scene_tests test)
  target_compile_definitions(${test} PRIVATE
    TESK_CLIP_ORACLE_PY="${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/scene/clip_oracle.py")
endif()
