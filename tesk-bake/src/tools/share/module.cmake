tesk_group_module(BAKE tesk_bake_share
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/paths.cpp
    ${CMAKE_CURRENT_LIST_DIR}/embed.cpp
    ${CMAKE_CURRENT_LIST_DIR}/parts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/share.cpp
  DEPS tesk_core tesk_level tesk_embed tesk_krin tesk_symbols tesk_payload)

tesk_test(tesk_bake_share_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/share/paths_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/share/share_test.cpp
  DEPS tesk_bake_share)
# Failures at every step of a run, in process and in children ended there.
tesk_test(tesk_bake_share_crash_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/share/crash_test.cpp
  DEPS tesk_bake_share)
# Three OpenArena maps baked and shared; skips without the game data.
tesk_test(tesk_bake_share_real_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/share/real_test.cpp
  DEPS tesk_bake_share tesk_bake_run)
foreach(t tesk_bake_share_tests tesk_bake_share_crash_tests tesk_bake_share_real_tests)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/tesk/tests)
  endif()
endforeach()
