tesk_group_module(BAKE tesk_bake_swbf2_scene
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/instances.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scene.cpp
  DEPS tesk_core tesk_level tesk_lighting tesk_symbols tesk_bake_ir tesk_bake_report tesk_bake_materials
       tesk_bake_assemble tesk_bake_entities tesk_bake_swbf2_ucfb tesk_bake_swbf2_vfs tesk_bake_swbf2_cfg
       tesk_bake_swbf2_world tesk_bake_swbf2_model tesk_bake_swbf2_collision tesk_bake_swbf2_material
       tesk_bake_swbf2_texture tesk_bake_swbf2_terrain tesk_bake_swbf2_entity tesk_bake_swbf2_light
       tesk_bake_swbf2_sky)

tesk_test(tesk_bake_swbf2_scene_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/swbf2/scene/instances_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/swbf2/scene/scene_test.cpp
  DEPS tesk_bake_swbf2_scene)
