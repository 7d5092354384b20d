tesk_group_module(BAKE tesk_bake_probe
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/run.cpp
    ${CMAKE_CURRENT_LIST_DIR}/listings.cpp
  DEPS tesk_core tesk_level tesk_symbols tesk_gametypes tesk_bc tesk_bake_atlas
       tesk_diag_dump tesk_diag_checks tesk_diag_index tesk_diag_view tesk_fmt)

tesk_test(tesk_bake_probe_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/probe/probe_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/probe/listings_test.cpp
  DEPS tesk_bake_probe tesk_embed tesk_bake_bcenc)
if(TARGET tesk_bake_probe_tests)
  target_include_directories(tesk_bake_probe_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk/tests ${CMAKE_SOURCE_DIR}/tesk-diag/tests
                             ${CMAKE_SOURCE_DIR}/tesk-trace/tests)
  target_compile_definitions(tesk_bake_probe_tests PRIVATE
                             TESK_PIL_IMAGES="${CMAKE_CURRENT_SOURCE_DIR}/tests/images/atlas/pil_images.py")
endif()
