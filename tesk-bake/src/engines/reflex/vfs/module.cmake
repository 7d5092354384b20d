tesk_group_module(BAKE tesk_bake_reflex_vfs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vfs.cpp
  DEPS tesk_core tesk_bake_pk3 tesk_bake_steam tesk_bake_entities)

tesk_test(tesk_bake_reflex_vfs_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/reflex/vfs_test.cpp
  DEPS tesk_bake_reflex_vfs PkgConfig::DEFLATE)
