tesk_group_module(BAKE tesk_bake_iw_vfs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vfs.cpp
  DEPS tesk_core tesk_bake_pk3 tesk_bake_iw_fastfile tesk_bake_report)

tesk_test(tesk_bake_iw_vfs_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw/vfs_test.cpp
  DEPS tesk_bake_iw_vfs tesk_bake_iw_zone ZLIB::ZLIB PkgConfig::DEFLATE)
