tesk_group_module(BAKE tesk_bake_swbf2_model
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/model.cpp
  DEPS tesk_core tesk_bake_ir tesk_bake_report tesk_bake_swbf2_ucfb tesk_bake_swbf2_vfs tesk_bake_swbf2_material)

tesk_test(tesk_bake_swbf2_model_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/swbf2/model/model_test.cpp
  DEPS tesk_bake_swbf2_model
  # A VBUF claiming a huge vertex count must be refused before anything is allocated.
  ENV "ASAN_OPTIONS=max_allocation_size_mb=64:detect_leaks=1:abort_on_error=1")
