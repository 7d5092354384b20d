tesk_group_module(BAKE tesk_bake_source2_phys
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/phys.cpp
  DEPS tesk_core tesk_bake_hull tesk_bake_surfaceprops tesk_bake_source2_vfs tesk_bake_source2_resource)

tesk_test(tesk_bake_source2_phys_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source2/resources/phys_test.cpp
  DEPS tesk_bake_source2_phys)
if(TESK_TESTS)
  tesk_test_target(tesk_bake_source2_phys_tests test)
  target_compile_definitions(${test} PRIVATE TESK_PYTHON="/usr/bin/python3")
endif()
if(TESK_TESTS)
  tesk_test_target(tesk_bake_source2_phys_tests test)
  target_compile_definitions(${test} PRIVATE
    TESK_SOURCE2_SUPPORT="${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source2/support")
endif()
