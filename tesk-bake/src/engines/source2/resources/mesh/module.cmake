tesk_group_module(BAKE tesk_bake_source2_mesh
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/mesh.cpp
    ${CMAKE_CURRENT_LIST_DIR}/drawcalls.cpp
  DEPS tesk_core tesk_bake_bytes tesk_bake_entities tesk_bake_source2_resource tesk_bake_source2_meshopt PkgConfig::ZSTD)

find_library(TESK_MESHOPTIMIZER meshoptimizer)
tesk_test(tesk_bake_source2_mesh_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source2/resources/mesh_test.cpp
  DEPS tesk_bake_source2_mesh ${TESK_MESHOPTIMIZER}
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
