tesk_group_module(BAKE tesk_bake_swbf2_cfg
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cfg.cpp
  DEPS tesk_core tesk_bake_swbf2_ucfb)

tesk_test(tesk_bake_swbf2_cfg_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/swbf2/cfg/cfg_test.cpp
  DEPS tesk_bake_swbf2_cfg)
