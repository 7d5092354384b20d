tesk_lib_module(tesk_level
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/level.cpp
    ${CMAKE_CURRENT_LIST_DIR}/validate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blobs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/build.cpp
  DEPS tesk_core tesk_payload tesk_file tesk_bc tesk_codec tesk_gametypes tesk_hull
       tesk_geometry tesk_sim tesk_lighting tesk_krin)

tesk_test(tesk_level_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/level/model_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/level/validate_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/level/build_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/level/blobs_test.cpp
  DEPS tesk_level)
