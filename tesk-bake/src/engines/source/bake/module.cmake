tesk_group_module(BAKE tesk_bake_source_bake
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bake.cpp
  DEPS tesk_core tesk_level tesk_geometry tesk_bake_ir tesk_bake_assemble tesk_bake_report tesk_bake_cubemap
    tesk_bake_source_vfs tesk_bake_source_scene tesk_bake_source_sky)

tesk_test(tesk_bake_source_bake_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/bake/bake_test.cpp
  DEPS tesk_bake_source_bake tesk_bake_dispatch tesk_bake_run PkgConfig::LZMA
  # Hostile maps must be built without any large allocation.
  ENV "ASAN_OPTIONS=max_allocation_size_mb=512:detect_leaks=1:abort_on_error=1")
