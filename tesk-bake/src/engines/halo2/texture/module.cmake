find_package(ZLIB REQUIRED)
if(NOT TARGET PkgConfig::DEFLATE)
  pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
endif()

tesk_group_module(BAKE tesk_bake_halo2_texture
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/texture.cpp
  DEPS tesk_core tesk_bc tesk_bake_bytes tesk_bake_atlas tesk_bake_halo2_tags tesk_bake_halo2_vfs
    PRIVATE ZLIB::ZLIB PkgConfig::DEFLATE)

tesk_test(tesk_bake_halo2_texture_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/halo2/texture_test.cpp
  DEPS tesk_bake_halo2_texture
  # Hostile segment sizes and pages must fail without any large allocation.
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
if(TESK_TESTS)
  tesk_test_target(tesk_bake_halo2_texture_tests test)
  target_compile_definitions(${test} PRIVATE
    TESK_PIL_DECODE="${CMAKE_SOURCE_DIR}/tesk/tests/bc/pil_decode.py")
endif()
