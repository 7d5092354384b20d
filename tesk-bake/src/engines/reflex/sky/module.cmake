tesk_group_module(BAKE tesk_bake_reflex_sky
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sky.cpp
  DEPS tesk_core tesk_bake_reflex_map tesk_bake_cubemap)

tesk_test(tesk_bake_reflex_sky_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/reflex/sky_test.cpp
  DEPS tesk_bake_reflex_sky)
if(TESK_TESTS)
  tesk_test_target(tesk_bake_reflex_sky_tests test)
  target_compile_definitions(${test} PRIVATE
    TESK_REFLEX_SKY_PY="${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/reflex/sky_reference.py")
endif()
