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
