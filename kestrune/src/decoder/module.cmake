# The decoder core and the entropy chunks of the Skua family.
tesk_group_module(KESTRUNE kestrune_decoder
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/mod.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bit_reader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/huffman.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tans.cpp
    ${CMAKE_CURRENT_LIST_DIR}/offsets.cpp
  DEPS kestrune_stream_error)
