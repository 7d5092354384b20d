tesk_lib_module(tesk_sim
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/types.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sim.cpp
  DEPS tesk_core tesk_hull tesk_codec tesk_gametypes
  SCHEMAS common hull origin sim)

tesk_test(tesk_sim_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/sim/sim_records_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/sim/sim_frame_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/sim/door_test.cpp
  DEPS tesk_sim)
