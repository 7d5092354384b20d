tesk_group_module(BAKE tesk_bake_source_props
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/place.cpp
    ${CMAKE_CURRENT_LIST_DIR}/resolve.cpp
    ${CMAKE_CURRENT_LIST_DIR}/doors.cpp
    ${CMAKE_CURRENT_LIST_DIR}/static.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dynamic.cpp
  DEPS tesk_core tesk_bake_ir tesk_bake_hull tesk_bake_pk3 tesk_bake_report tesk_bake_source_mdl tesk_bake_source_phy
    tesk_bake_source_bsp tesk_bake_source_materials tesk_bake_source_vfs tesk_bake_source_io tesk_bake_entities tesk_sim tesk_symbols)

tesk_test(tesk_bake_source_props_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/props/place_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/props/resolve_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source/props/passes_test.cpp
  DEPS tesk_bake_source_props qhull_r)
