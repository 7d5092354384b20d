tesk_group_module(BAKE tesk_bake_cameras
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cameras.cpp
  DEPS tesk_core tesk_codec tesk_bake_tomlkit)

tesk_test(tesk_bake_cameras_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/passes/cameras/cameras_test.cpp
  DEPS tesk_bake_cameras)
if(TARGET tesk_bake_cameras_tests)
  target_compile_definitions(tesk_bake_cameras_tests PRIVATE TESK_CAMERAS_TESTS="${CMAKE_CURRENT_SOURCE_DIR}/tests/passes/cameras")
endif()
