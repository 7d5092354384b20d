# The Library panel: the scan thread with its cards and pictures, and the panel body.
tesk_group_module(APP tesk_app_library
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scan.cpp ${CMAKE_CURRENT_LIST_DIR}/reduce.cpp
          ${CMAKE_CURRENT_LIST_DIR}/reduce_avx2.cpp ${CMAKE_CURRENT_LIST_DIR}/show.cpp
  DEPS tesk_core tesk_file tesk_level tesk_codec tesk_bake_blobs tesk_app_settings tesk_app_ui_draw tesk_app_text
       tesk_imgui)
# Reached only after a run-time check of the processor.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/reduce_avx2.cpp PROPERTIES COMPILE_OPTIONS "-mavx2"
                            SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)

tesk_test(tesk_app_library_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/panels/library_test.cpp
  DEPS tesk_app_library tesk_embed)
if(TARGET tesk_app_library_tests)
  target_include_directories(tesk_app_library_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk/tests)
  target_compile_definitions(tesk_app_library_tests PRIVATE TESK_PYTHON="/usr/bin/python3")
endif()
