# Writing levels: image keying and the embedded store, the section plan, the streaming
# writer and the edits of finished files. Built on the level model and its reader, which
# know nothing of it.
tesk_lib_module(tesk_embed
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/embed.cpp
    ${CMAKE_CURRENT_LIST_DIR}/keying.cpp
    ${CMAKE_CURRENT_LIST_DIR}/plan.cpp
    ${CMAKE_CURRENT_LIST_DIR}/write.cpp
    ${CMAKE_CURRENT_LIST_DIR}/edit.cpp
  DEPS tesk_level tesk_codec tesk_krin tesk_payload tesk_file tesk_core
  SCHEMAS common image skies shots)

tesk_test(tesk_embed_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/level/plan_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/level/write_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/level/edit_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/level/embed_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/level/e2e_test.cpp
  DEPS tesk_embed)
