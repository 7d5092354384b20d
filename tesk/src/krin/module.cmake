tesk_lib_module(tesk_krin
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/mod.cpp
    ${CMAKE_CURRENT_LIST_DIR}/format.cpp
    ${CMAKE_CURRENT_LIST_DIR}/read.cpp
    ${CMAKE_CURRENT_LIST_DIR}/write.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sysio.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cache.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shared.cpp
  DEPS tesk_core tesk_payload)

tesk_test(tesk_krin_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/krin/format_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/krin/read_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/krin/stores_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/krin/write_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/krin/shared_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/krin/cache_test.cpp
  DEPS tesk_krin)
