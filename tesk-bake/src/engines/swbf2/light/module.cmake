tesk_group_module(BAKE tesk_bake_swbf2_light
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/light.cpp
  DEPS tesk_core tesk_lighting tesk_bake_swbf2_ucfb tesk_bake_swbf2_cfg)

tesk_test(tesk_bake_swbf2_light_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/swbf2/light/light_test.cpp
  DEPS tesk_bake_swbf2_light)
