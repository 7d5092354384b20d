tesk_group_module(BAKE tesk_bake_steam
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/steam.cpp
  DEPS tesk_core)

tesk_test(tesk_bake_steam_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/readers/steam/steam_test.cpp
  DEPS tesk_bake_steam)
