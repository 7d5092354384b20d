tesk_group_module(RENDER tesk_render_stills
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stills.cpp
  DEPS tesk_render_gpu tesk_render_renderer tesk_render_scene tesk_render_camera tesk_level)

tesk_test(tesk_render_stills_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/stills/stills_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/gpu/gpu_env.cpp
  DEPS tesk_render_stills tesk_embed)
if(TARGET tesk_render_stills_tests)
  target_include_directories(tesk_render_stills_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk/tests)
endif()

# A real OpenArena map baked and drawn against its stored image; skips without the data.
tesk_test(tesk_render_stills_real_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/stills/real_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/gpu/gpu_env.cpp
  DEPS tesk_render_stills tesk_embed tesk_bake_dispatch tesk_bake_job tesk_bake_shots)
if(TARGET tesk_render_stills_real_tests)
  pkg_check_modules(TESK_STILLS_SPNG REQUIRED IMPORTED_TARGET spng)
  target_link_libraries(tesk_render_stills_real_tests PRIVATE PkgConfig::TESK_STILLS_SPNG)
  target_include_directories(tesk_render_stills_real_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests)
  target_compile_definitions(tesk_render_stills_real_tests PRIVATE
    TESK_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data/golden"
    TESK_PIL_IMAGES="${CMAKE_SOURCE_DIR}/tesk-bake/tests/images/atlas/pil_images.py")
endif()
