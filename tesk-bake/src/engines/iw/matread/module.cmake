tesk_group_module(BAKE tesk_bake_iw_matread
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/textures.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kinds.cpp
    ${CMAKE_CURRENT_LIST_DIR}/materials.cpp
  DEPS tesk_core tesk_bc tesk_geometry tesk_symbols tesk_bake_ir tesk_bake_report tesk_bake_atlas tesk_bake_iw_zone)

tesk_test(tesk_bake_iw_matread_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw/matread_textures_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw/matread_materials_test.cpp
  DEPS tesk_bake_iw_matread)
