tesk_lib_module(tesk_codec
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/origin.cpp
    ${CMAKE_CURRENT_LIST_DIR}/image_table.cpp
  DEPS tesk_core tesk_bc
  SCHEMAS common origin image)
