tesk_group_module(BAKE tesk_bake_dds
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dds.cpp
  DEPS tesk_core tesk_bc tesk_bake_atlas)

tesk_test(tesk_bake_dds_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/images/dds/dds_test.cpp
  DEPS tesk_bake_dds tesk_bake_bcdecode)
if(TARGET tesk_bake_dds_tests)
  target_compile_definitions(tesk_bake_dds_tests PRIVATE TESK_PIL_IMAGES="${CMAKE_CURRENT_SOURCE_DIR}/tests/images/atlas/pil_images.py")
endif()
