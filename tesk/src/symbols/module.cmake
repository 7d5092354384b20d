tesk_lib_module(tesk_symbols
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/symbols.cpp
    ${CMAKE_CURRENT_LIST_DIR}/records.cpp
    ${CMAKE_CURRENT_LIST_DIR}/quib.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sidecar.cpp
  DEPS tesk_core tesk_file tesk_payload PkgConfig::ZSTD
  SCHEMAS symbols)

tesk_test(tesk_symbols_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/symbols/model_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/symbols/quib_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/symbols/sidecar_test.cpp
  DEPS tesk_symbols)
# In one unity batch with the module's other sources, the sidecar encoder's builder reads
# as unfinished right after Finish (every Quib test fails); compiled on its own it is sound.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/quib.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
