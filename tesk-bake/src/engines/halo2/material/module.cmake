tesk_group_module(BAKE tesk_bake_halo2_material
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shader.cpp
  DEPS tesk_core tesk_bake_halo2_cache tesk_bake_halo2_vfs)

tesk_test(tesk_bake_halo2_material_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/halo2/shader_test.cpp
  DEPS tesk_bake_halo2_material)
