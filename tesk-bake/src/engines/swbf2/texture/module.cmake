tesk_group_module(BAKE tesk_bake_swbf2_texture
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/texture.cpp
  DEPS tesk_core tesk_bc tesk_bake_atlas tesk_bake_swbf2_ucfb)

tesk_test(tesk_bake_swbf2_texture_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/swbf2/texture/texture_test.cpp
  DEPS tesk_bake_swbf2_texture
  # A header claiming a huge image must be refused before any pixel buffer is made.
  ENV "ASAN_OPTIONS=max_allocation_size_mb=64:detect_leaks=1:abort_on_error=1")
if(TESK_TESTS)
  tesk_test_target(tesk_bake_swbf2_texture_tests test)
  target_compile_definitions(${test} PRIVATE
    TESK_PIL_DECODE="${CMAKE_SOURCE_DIR}/tesk/tests/bc/pil_decode.py")
endif()
