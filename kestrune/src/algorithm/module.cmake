tesk_group_module(KESTRUNE kestrune_algorithm
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/gannet.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fulmar.cpp
    ${CMAKE_CURRENT_LIST_DIR}/skua.cpp
    ${CMAKE_CURRENT_LIST_DIR}/petrel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/albatross.cpp
  DEPS kestrune_stream_error kestrune_decoder)
