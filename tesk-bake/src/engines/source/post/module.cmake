tesk_group_module(BAKE tesk_bake_source_post
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/post.cpp
  DEPS tesk_core tesk_bake_entities tesk_bake_source_io)

tesk_test(tesk_bake_source_post_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/post/post_test.cpp
  DEPS tesk_bake_source_post)
