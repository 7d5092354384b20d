tesk_lib_module(tesk_codec
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/origin.cpp
    ${CMAKE_CURRENT_LIST_DIR}/image_table.cpp
    ${CMAKE_CURRENT_LIST_DIR}/minimap.cpp
    ${CMAKE_CURRENT_LIST_DIR}/skies.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cameras.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shots.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sites.cpp
    ${CMAKE_CURRENT_LIST_DIR}/entities.cpp
    ${CMAKE_CURRENT_LIST_DIR}/acoustics.cpp
  DEPS tesk_core tesk_bc tesk_krin
  SCHEMAS common origin image skies minimap cameras shots sites entities acoustics)

tesk_test(tesk_codec_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/codec/origin_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/codec/image_table_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/codec/sections_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/codec/cameras_json_test.cpp
  DEPS tesk_codec)
