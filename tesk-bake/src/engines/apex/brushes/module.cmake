tesk_group_module(BAKE tesk_bake_apex_brushes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/glass.cpp
  DEPS tesk_core tesk_sim tesk_bake_ir tesk_bake_hull tesk_bake_entities tesk_bake_apex_entities tesk_bake_apex_scene)

tesk_test(tesk_bake_apex_brushes_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/apex/brushes/glass_test.cpp
  DEPS tesk_bake_apex_brushes)

# qhull is only the tests' independent hull oracle.
find_package(Qhull QUIET)
if(TESK_TESTS AND TARGET Qhull::qhull_r)
  tesk_test_target(tesk_bake_apex_brushes_tests test)
  target_link_libraries(${test} PRIVATE Qhull::qhull_r)
  target_compile_definitions(${test} PRIVATE TESK_HAVE_QHULL)
endif()
