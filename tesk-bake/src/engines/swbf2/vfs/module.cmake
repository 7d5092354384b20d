tesk_group_module(BAKE tesk_bake_swbf2_vfs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vfs.cpp
  DEPS tesk_core tesk_bake_steam tesk_bake_swbf2_ucfb)

tesk_test(tesk_bake_swbf2_vfs_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/swbf2/vfs/vfs_test.cpp
  DEPS tesk_bake_swbf2_vfs
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
