tesk_group_module(BAKE tesk_bake_report
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/options.cpp
    ${CMAKE_CURRENT_LIST_DIR}/report.cpp
    ${CMAKE_CURRENT_LIST_DIR}/budget.cpp
    ${CMAKE_CURRENT_LIST_DIR}/minimap_options.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shots.cpp
    ${CMAKE_CURRENT_LIST_DIR}/attach.cpp
  DEPS tesk_core tesk_codec tesk_symbols tesk_payload)

tesk_test(tesk_bake_report_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/scene/report/options_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/scene/report/report_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/scene/report/budget_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/scene/report/shots_test.cpp
  DEPS tesk_bake_report)
