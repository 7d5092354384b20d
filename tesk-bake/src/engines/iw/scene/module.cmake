tesk_group_module(BAKE tesk_bake_iw_scene
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/build.cpp
    ${CMAKE_CURRENT_LIST_DIR}/world.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lightmaps.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sun.cpp
    ${CMAKE_CURRENT_LIST_DIR}/collision.cpp
    ${CMAKE_CURRENT_LIST_DIR}/triangles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hulls.cpp
    ${CMAKE_CURRENT_LIST_DIR}/model_hulls.cpp
    ${CMAKE_CURRENT_LIST_DIR}/props.cpp
    ${CMAKE_CURRENT_LIST_DIR}/props_avx2.cpp
    ${CMAKE_CURRENT_LIST_DIR}/models.cpp
    ${CMAKE_CURRENT_LIST_DIR}/entities.cpp
  DEPS tesk_core tesk_geometry tesk_lighting tesk_symbols tesk_bake_ir tesk_bake_report tesk_bake_entities
    tesk_bake_materials tesk_bake_iw_zone tesk_bake_iw_vfs tesk_bake_iw_iwi tesk_bake_iw_lighting
    tesk_bake_iw_matread tesk_bake_iw_lightgrid tesk_bake_hull tesk_bake_assemble tesk_bake_play)
# Reached only after a run-time check of the processor; its sums must not be fused.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/props_avx2.cpp PROPERTIES COMPILE_OPTIONS "-mavx2;-ffp-contract=off"
                            SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)

# libsquish comes with the IWI writer of the fixtures.
tesk_test(tesk_bake_iw_scene_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw/scene_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw/scene_read_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw/scene_world_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw/scene_collision_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw/scene_model_hulls_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw/scene_props_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw/scene_entities_test.cpp
  DEPS tesk_bake_iw_scene tesk_bake_assemble tesk_level tesk_embed squish ZLIB::ZLIB PkgConfig::DEFLATE
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")

# The closing's post settings, fog, reflection probes and punctual lights.
target_sources(tesk_bake_iw_scene PRIVATE ${CMAKE_CURRENT_LIST_DIR}/post.cpp)
target_link_libraries(tesk_bake_iw_scene PUBLIC tesk_bake_iw_post tesk_bake_cubemap tesk_bake_iw_probe tesk_bake_iw_sky)
tesk_test(tesk_bake_iw_scene_post_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw/scene_post_test.cpp
  DEPS tesk_bake_iw_scene tesk_bake_assemble tesk_level squish ZLIB::ZLIB PkgConfig::DEFLATE
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
# qhull is only the tests' independent hull volume.
find_package(Qhull QUIET)
if(TESK_TESTS AND TARGET Qhull::qhull_r)
  tesk_test_target(tesk_bake_iw_scene_tests test)
  target_link_libraries(${test} PRIVATE Qhull::qhull_r)
  target_compile_definitions(${test} PRIVATE TESK_HAVE_QHULL)
endif()
