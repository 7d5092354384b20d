# The decoder core and the entropy chunks of the Skua family.
tesk_group_module(KESTRUNE kestrune_decoder
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/mod.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bit_reader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/huffman.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tans.cpp
    ${CMAKE_CURRENT_LIST_DIR}/offsets.cpp
    ${CMAKE_CURRENT_LIST_DIR}/entropy_loops.cpp
    ${CMAKE_CURRENT_LIST_DIR}/entropy_loops_bmi2.cpp
  DEPS kestrune_stream_error)
# Reached only after a run-time check of the processor.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/entropy_loops_bmi2.cpp PROPERTIES
                            COMPILE_OPTIONS "-mbmi;-mbmi2;-mlzcnt" SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
