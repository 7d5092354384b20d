tesk_group_module(BAKE tesk_bake_halo2_vfs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vfs.cpp
  DEPS tesk_core tesk_bake_halo2_cache tesk_bake_steam)

tesk_test(tesk_bake_halo2_vfs_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/halo2/vfs_test.cpp
  DEPS tesk_bake_halo2_vfs)
