tesk_group_module(RENDER tesk_render_renderer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/renderer.cpp
  DEPS tesk_render_gpu tesk_render_pipelines tesk_render_textures tesk_render_camera tesk_render_scene
       tesk_render_overlay tesk_render_style)

tesk_test(tesk_render_renderer_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/renderer/renderer_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/gpu/gpu_env.cpp
  DEPS tesk_render_renderer tesk_render_stills)

# Frames of small levels: scene upload, lighting, geometry, exposure, textures.
tesk_test(tesk_render_frame_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/scene/frame_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/scene/geometry_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/scene/exposure_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/scene/hostile_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/scene/textures_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/scene/golden_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/gpu/gpu_env.cpp
  DEPS tesk_render_renderer tesk_render_stills tesk_bake_bcenc)
if(TARGET tesk_render_frame_tests)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(TESK_RENDER_SPNG REQUIRED IMPORTED_TARGET spng)
  target_link_libraries(tesk_render_frame_tests PRIVATE PkgConfig::TESK_RENDER_SPNG)
  target_include_directories(tesk_render_frame_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk/tests)
  target_compile_definitions(tesk_render_frame_tests PRIVATE
    TESK_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data/golden"
    TESK_PIL_BCN="${CMAKE_CURRENT_SOURCE_DIR}/tests/scene/pil_bcn.py")
endif()
