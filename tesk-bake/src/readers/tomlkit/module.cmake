tesk_group_module(BAKE tesk_bake_tomlkit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/toml.cpp ${CMAKE_CURRENT_LIST_DIR}/text.cpp
  DEPS tesk_core)

tesk_test(tesk_bake_tomlkit_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/readers/tomlkit/text_test.cpp
  DEPS tesk_bake_tomlkit)
