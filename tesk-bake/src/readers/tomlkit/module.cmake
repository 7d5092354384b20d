tesk_group_module(BAKE tesk_bake_tomlkit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/toml.cpp ${CMAKE_CURRENT_LIST_DIR}/text.cpp
  DEPS tesk_core)
