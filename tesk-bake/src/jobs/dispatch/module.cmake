tesk_group_module(BAKE tesk_bake_dispatch
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/frontend.cpp
  DEPS tesk_core tesk_level tesk_payload tesk_symbols tesk_bake_pk3 tesk_bake_q3 tesk_bake_q3scene tesk_bake_ir tesk_bake_sky
       tesk_bake_assemble tesk_bake_report tesk_bake_job tesk_bake_play tesk_bake_source_vfs tesk_bake_source_bake
       tesk_bake_source2_vfs tesk_bake_source2_bake tesk_bake_reflex_vfs tesk_bake_reflex_build tesk_bake_apex_vfs
       tesk_bake_halo2_vfs tesk_bake_halo2_scene tesk_bake_swbf2_vfs tesk_bake_swbf2_scene tesk_bake_apex_build
       tesk_bake_iw_vfs tesk_bake_iw_bake
       tesk_bake_q3_engine tesk_bake_source_engine tesk_bake_source2_engine tesk_bake_apex_engine
       tesk_bake_iw_engine tesk_bake_halo2_engine tesk_bake_reflex_engine tesk_bake_swbf2_engine)

find_library(TESK_MESHOPTIMIZER meshoptimizer)
tesk_test(tesk_bake_dispatch_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/jobs/dispatch/mount_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/jobs/dispatch/attach_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/jobs/dispatch/source2_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/jobs/dispatch/reflex_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/jobs/dispatch/swbf2_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/jobs/dispatch/iw_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/jobs/dispatch/engines_test.cpp
  DEPS tesk_bake_dispatch tesk_bake_q3bake tesk_bake_iw_zone ${TESK_MESHOPTIMIZER} PkgConfig::ZSTD ZLIB::ZLIB)
if(TARGET tesk_bake_dispatch_tests)
  target_include_directories(tesk_bake_dispatch_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
endif()
if(TARGET tesk_bake_dispatch_tests)
  target_compile_definitions(tesk_bake_dispatch_tests PRIVATE TESK_DISPATCH_TESTS="${CMAKE_CURRENT_SOURCE_DIR}/tests/jobs/dispatch")
  target_link_libraries(tesk_bake_dispatch_tests PRIVATE PkgConfig::DEFLATE)
endif()
