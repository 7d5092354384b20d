tesk_group_module(BAKE tesk_bake_lights
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lights.cpp
  DEPS tesk_core tesk_level tesk_trace)

tesk_test(tesk_bake_lights_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/assembly/lights/lights_test.cpp
  DEPS tesk_bake_lights)
if(TARGET tesk_bake_lights_tests)
  target_include_directories(tesk_bake_lights_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-trace/tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
endif()
