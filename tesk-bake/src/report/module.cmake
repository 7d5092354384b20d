tesk_group_module(BAKE tesk_bake_report
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/options.cpp
    ${CMAKE_CURRENT_LIST_DIR}/report.cpp
    ${CMAKE_CURRENT_LIST_DIR}/budget.cpp
  DEPS tesk_core tesk_codec tesk_symbols tesk_bake_minimap tesk_bake_shots)
