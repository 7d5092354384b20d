# The Inspect view: the record with its open thread and worker requests, the Level,
# Probe and blob-store bodies, and the metadata edit dialog.
tesk_group_module(APP tesk_app_inspect
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/inspect.cpp ${CMAKE_CURRENT_LIST_DIR}/body.cpp ${CMAKE_CURRENT_LIST_DIR}/edit.cpp
  DEPS tesk_core tesk_file tesk_level tesk_codec tesk_bake_blobs tesk_bake_inspect tesk_app_worker tesk_app_ui_draw
       tesk_app_text tesk_app_panels tesk_imgui)

tesk_test(tesk_app_inspect_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/panels/inspect_test.cpp
  DEPS tesk_app_inspect tesk_embed)
if(TARGET tesk_app_inspect_tests)
  target_include_directories(tesk_app_inspect_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk/tests)
endif()
