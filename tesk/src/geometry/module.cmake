tesk_lib_module(tesk_geometry
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/material.cpp
    ${CMAKE_CURRENT_LIST_DIR}/geometry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/meta.cpp
    ${CMAKE_CURRENT_LIST_DIR}/props.cpp
    ${CMAKE_CURRENT_LIST_DIR}/variants.cpp
  DEPS tesk_core tesk_hull tesk_codec
  SCHEMAS common hull origin geometry meta props variants)

tesk_test(tesk_geometry_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/geometry/material_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/geometry/geometry_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/geometry/meta_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/geometry/props_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/geometry/variants_test.cpp
  DEPS tesk_geometry)
