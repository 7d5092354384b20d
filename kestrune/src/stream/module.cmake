# The error value and the input view stand apart so the codecs can use them.
tesk_group_module(KESTRUNE kestrune_stream_error
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/error.cpp
    ${CMAKE_CURRENT_LIST_DIR}/input.cpp)

tesk_group_module(KESTRUNE kestrune_stream
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mod.cpp
  DEPS kestrune_stream_error kestrune_decoder kestrune_algorithm)
