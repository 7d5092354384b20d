if(NOT TARGET PkgConfig::DEFLATE)
  pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
endif()

tesk_group_module(BAKE tesk_bake_q3scene
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/brushes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/build.cpp
    ${CMAKE_CURRENT_LIST_DIR}/flags.cpp
    ${CMAKE_CURRENT_LIST_DIR}/patch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/game.cpp
    ${CMAKE_CURRENT_LIST_DIR}/grid.cpp
    ${CMAKE_CURRENT_LIST_DIR}/records.cpp
    ${CMAKE_CURRENT_LIST_DIR}/faces.cpp
    ${CMAKE_CURRENT_LIST_DIR}/merge.cpp
    ${CMAKE_CURRENT_LIST_DIR}/classify.cpp
  DEPS tesk_core tesk_lighting tesk_sim tesk_symbols tesk_bake_q3 tesk_bake_ir tesk_bake_report tesk_bake_lightgrid tesk_bake_play
    tesk_bake_atlas tesk_bake_materials)

# Brush entities and the build make damage volumes with the assembly's collider routine.
target_link_libraries(tesk_bake_q3scene PUBLIC tesk_bake_assemble tesk_gametypes)

tesk_test(tesk_bake_q3scene_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/q3/scene/brushes_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/q3/scene/build_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/q3/scene/flags_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/q3/scene/patch_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/q3/scene/game_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/q3/scene/grid_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/q3/scene/records_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/q3/scene/faces_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/q3/scene/merge_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/q3/scene/classify_test.cpp
  DEPS tesk_bake_q3scene PkgConfig::DEFLATE)
