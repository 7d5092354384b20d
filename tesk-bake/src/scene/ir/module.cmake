tesk_group_module(BAKE tesk_bake_ir
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/model.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lightmap.cpp
    ${CMAKE_CURRENT_LIST_DIR}/names.cpp
    ${CMAKE_CURRENT_LIST_DIR}/keys.cpp
    ${CMAKE_CURRENT_LIST_DIR}/utility.cpp
  DEPS tesk_core tesk_symbols tesk_codec tesk_geometry tesk_sim tesk_lighting tesk_bake_entities tesk_bake_report)

tesk_test(tesk_bake_ir_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/scene/ir/model_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/scene/ir/lightmap_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/scene/ir/names_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/scene/ir/keys_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/scene/ir/utility_test.cpp
  DEPS tesk_bake_ir)
