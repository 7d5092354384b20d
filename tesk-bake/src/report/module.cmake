tesk_group_module(BAKE tesk_bake_report
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/options.cpp
    ${CMAKE_CURRENT_LIST_DIR}/report.cpp
    ${CMAKE_CURRENT_LIST_DIR}/budget.cpp
  DEPS tesk_core tesk_codec tesk_symbols tesk_bake_minimap tesk_bake_shots)

tesk_test(tesk_bake_report_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/report/options_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/report/report_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/report/budget_test.cpp
  DEPS tesk_bake_report)
