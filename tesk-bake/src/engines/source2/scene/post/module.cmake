tesk_group_module(BAKE tesk_bake_source2_post
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/post.cpp
  DEPS tesk_core tesk_lighting tesk_bake_ir tesk_bake_source2_kv3 tesk_bake_source2_resource tesk_bake_source2_entities
    tesk_bake_source2_vfs)

tesk_test(tesk_bake_source2_post_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source2/scene/post_test.cpp
  DEPS tesk_bake_source2_post
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
