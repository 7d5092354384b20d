tesk_group_module(BAKE tesk_bake_halo2_scene
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mesh.cpp ${CMAKE_CURRENT_LIST_DIR}/wind_avx2.cpp ${CMAKE_CURRENT_LIST_DIR}/netgame.cpp
    ${CMAKE_CURRENT_LIST_DIR}/build.cpp
  DEPS tesk_core tesk_level tesk_lighting tesk_sim tesk_symbols tesk_bake_ir tesk_bake_report tesk_bake_entities
    tesk_bake_play tesk_bake_hull tesk_bake_materials tesk_bake_assemble tesk_bake_halo2_cache tesk_bake_halo2_vfs
    tesk_bake_halo2_tags tesk_bake_halo2_section tesk_bake_halo2_material tesk_bake_halo2_collision
    tesk_bake_halo2_lighting tesk_bake_halo2_grid tesk_bake_halo2_sky)
# Reached only after a run-time check of the processor; its sums must not be fused.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/wind_avx2.cpp PROPERTIES COMPILE_OPTIONS "-mavx2;-ffp-contract=off"
                            SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)

tesk_test(tesk_bake_halo2_scene_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/halo2/scene_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/halo2/mesh_test.cpp
  DEPS tesk_bake_halo2_scene
  # Hostile counts must fail or be capped without any large allocation.
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
