tesk_group_module(BAKE tesk_bake_reflex_scene
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/flatten.cpp
  DEPS tesk_core tesk_bake_reflex_map tesk_bake_report)

tesk_test(tesk_bake_reflex_scene_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/reflex/flatten_test.cpp
  DEPS tesk_bake_reflex_scene
  # The fan-out map must stop at the placement cap, not fill memory.
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
