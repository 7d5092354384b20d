tesk_group_module(BAKE tesk_bake_share
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/paths.cpp
    ${CMAKE_CURRENT_LIST_DIR}/embed.cpp
    ${CMAKE_CURRENT_LIST_DIR}/parts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/share.cpp
  DEPS tesk_core tesk_level tesk_embed tesk_krin tesk_symbols tesk_payload)
