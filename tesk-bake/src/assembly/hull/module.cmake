tesk_group_module(BAKE tesk_bake_hull
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tools.cpp
    ${CMAKE_CURRENT_LIST_DIR}/faces.cpp
    ${CMAKE_CURRENT_LIST_DIR}/merge.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hurt.cpp
  DEPS tesk_core tesk_bake_ir)

tesk_test(tesk_bake_hull_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/assembly/hull/tools_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/assembly/hull/merge_test.cpp
  DEPS tesk_bake_hull)

# qhull is only the tests' independent hull oracle.
find_package(Qhull QUIET)
if(TARGET tesk_bake_hull_tests AND TARGET Qhull::qhull_r)
  target_link_libraries(tesk_bake_hull_tests PRIVATE Qhull::qhull_r)
  target_compile_definitions(tesk_bake_hull_tests PRIVATE TESK_HAVE_QHULL)
endif()
