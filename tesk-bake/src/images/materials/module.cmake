tesk_group_module(BAKE tesk_bake_materials
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/finish.cpp
  DEPS tesk_core tesk_geometry tesk_bake_atlas tesk_bake_report PkgConfig::STB)

tesk_test(tesk_bake_materials_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/images/materials/finish_test.cpp
  DEPS tesk_bake_materials)
