tesk_group_module(BAKE tesk_bake_source_vfs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vfs.cpp
  DEPS tesk_core tesk_bake_pk3 tesk_bake_vpk)

tesk_test(tesk_bake_source_vfs_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/vfs/vfs_test.cpp
  DEPS tesk_bake_source_vfs Threads::Threads PkgConfig::DEFLATE)

# Hostile folders and inputs: a large allocation fails them, and none may hang.
tesk_test(tesk_bake_source_hostile_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/vfs/hostile_test.cpp
  DEPS tesk_bake_source_vfs PkgConfig::DEFLATE
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1"
  TIMEOUT 20)
