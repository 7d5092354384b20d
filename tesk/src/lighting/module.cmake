tesk_lib_module(tesk_lighting
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/lighting.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lightmaps.cpp
  DEPS tesk_core tesk_bc tesk_codec
  SCHEMAS common image lighting lightmaps)

tesk_test(tesk_lighting_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/lighting/lighting_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/lighting/lightmaps_test.cpp
  DEPS tesk_lighting)
