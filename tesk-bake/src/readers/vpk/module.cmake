tesk_group_module(BAKE tesk_bake_vpk
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vpk.cpp
  DEPS tesk_core)

tesk_test(tesk_bake_vpk_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/readers/vpk/vpk_test.cpp
  DEPS tesk_bake_vpk Threads::Threads)
if(TARGET tesk_bake_vpk_tests)
  target_compile_definitions(tesk_bake_vpk_tests PRIVATE TESK_VPK_TESTS="${CMAKE_CURRENT_SOURCE_DIR}/tests/readers/vpk")
endif()
