tesk_group_module(BAKE tesk_bake_apex_lighting
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/quantile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pages.cpp
    ${CMAKE_CURRENT_LIST_DIR}/probes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sun.cpp
  DEPS tesk_core tesk_lighting tesk_bake_ir tesk_bake_report tesk_bake_entities tesk_bake_apex_bsp
       tesk_bake_apex_entities)

tesk_test(tesk_bake_apex_lighting_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/apex/lighting/pages_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/apex/lighting/sun_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/apex/lighting/probes_test.cpp
  DEPS tesk_bake_apex_lighting)
