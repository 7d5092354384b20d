find_library(TESK_MESHOPTIMIZER meshoptimizer)
tesk_group_module(BAKE tesk_bake_source2_build
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/build.cpp
  DEPS tesk_core tesk_bake_report tesk_bake_source2_world tesk_bake_source2_entities tesk_bake_source2_models
    tesk_bake_source2_materials tesk_bake_source2_textures tesk_bake_source2_emit tesk_bake_source2_probes
    tesk_bake_source2_lighting tesk_bake_source2_cubemaps
    tesk_bake_source2_lights tesk_bake_lightgrid tesk_bake_sourceents tesk_bake_play tesk_bake_source2_post tesk_bake_materials
    tesk_bake_source2_sky tesk_bake_assemble
    tesk_bake_source2_collision tesk_bake_source2_pass tesk_bake_source2_water tesk_bake_source2_phys
    tesk_bake_source2_vfs)

tesk_test(tesk_bake_source2_build_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source2/scene/build_test.cpp
  DEPS tesk_bake_source2_build ${TESK_MESHOPTIMIZER} PkgConfig::ZSTD
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
