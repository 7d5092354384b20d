tesk_group_module(BAKE tesk_bake_inspect
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/inspect.cpp
  DEPS tesk_core tesk_file tesk_level tesk_krin tesk_embed tesk_symbols tesk_codec tesk_bake_job)

tesk_test(tesk_bake_inspect_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/inspect/inspect_test.cpp
  DEPS tesk_bake_inspect)
if(TARGET tesk_bake_inspect_tests)
  target_include_directories(tesk_bake_inspect_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk/tests)
endif()
# Baked OpenArena levels against Python's reading of the files; skips without the data.
tesk_test(tesk_bake_inspect_real_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/inspect/real_test.cpp
  DEPS tesk_bake_inspect tesk_bake_q3bake)
if(TARGET tesk_bake_inspect_real_tests)
  target_compile_definitions(tesk_bake_inspect_real_tests PRIVATE
    TESK_INSPECT_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/inspect/read_files.py")
endif()
