tesk_group_module(BAKE tesk_bake_games
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/games.cpp
  DEPS tesk_core tesk_bake_job tesk_bake_dispatch tesk_bake_steam tesk_bake_pk3)

tesk_test(tesk_bake_games_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/jobs/games/games_test.cpp
  DEPS tesk_bake_games)
if(TARGET tesk_bake_games_tests)
  target_link_libraries(tesk_bake_games_tests PRIVATE PkgConfig::DEFLATE)  # the fixtures' ZIP writer
endif()
