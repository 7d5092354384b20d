tesk_group_module(BAKE tesk_bake_blobs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/blobs.cpp
  DEPS tesk_core tesk_file tesk_level tesk_krin)

tesk_test(tesk_bake_blobs_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/blobs/walk_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/blobs/gc_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/blobs/verify_test.cpp
  DEPS tesk_bake_blobs)
if(TARGET tesk_bake_blobs_tests)
  target_include_directories(tesk_bake_blobs_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk/tests)
endif()
# Thin copies of baked OpenArena levels; skips without the game data.
tesk_test(tesk_bake_blobs_real_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/blobs/real_test.cpp
  DEPS tesk_bake_blobs tesk_bake_q3bake tesk_embed)
if(TARGET tesk_bake_blobs_real_tests)
  target_include_directories(tesk_bake_blobs_real_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk/tests)
endif()
