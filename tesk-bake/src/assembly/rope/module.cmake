tesk_group_module(BAKE tesk_bake_rope
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rope.cpp
  DEPS tesk_core)

tesk_test(tesk_bake_rope_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/assembly/rope/rope_test.cpp
  DEPS tesk_bake_rope)
