tesk_group_module(DIAG tesk_diag_dump
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/writer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lines.cpp
    ${CMAKE_CURRENT_LIST_DIR}/items.cpp
    ${CMAKE_CURRENT_LIST_DIR}/report.cpp
    ${CMAKE_CURRENT_LIST_DIR}/map.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lighting.cpp
    ${CMAKE_CURRENT_LIST_DIR}/near.cpp
    ${CMAKE_CURRENT_LIST_DIR}/selection.cpp
  DEPS tesk_diag_props tesk_diag_index tesk_diag_text tesk_symbols tesk_gametypes tesk_codec tesk_fmt)

tesk_test(tesk_diag_dump_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/dump/writer_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/dump/lines_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/dump/report_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/dump/bakes_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/dump/map_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/dump/near_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/dump/selection_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/dump/hostile_test.cpp
  DEPS tesk_diag_dump tesk_diag_checks)
if(TARGET tesk_diag_dump_tests)
  target_include_directories(tesk_diag_dump_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk/tests ${CMAKE_SOURCE_DIR}/tesk-trace/tests)
endif()
