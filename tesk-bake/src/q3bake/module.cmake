tesk_group_module(BAKE tesk_bake_q3bake
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bake.cpp
    ${CMAKE_CURRENT_LIST_DIR}/attach.cpp
    ${CMAKE_CURRENT_LIST_DIR}/write.cpp
  DEPS tesk_core tesk_payload tesk_embed tesk_symbols tesk_level tesk_bake_q3 tesk_bake_q3scene tesk_bake_assemble
    tesk_bake_sky tesk_bake_report)

tesk_test(tesk_bake_q3bake_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/q3bake/write_test.cpp
  DEPS tesk_bake_q3bake)
