tesk_group_module(BAKE tesk_bake_bcenc
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bcenc.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bc4.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bc7.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bc6h.cpp
  DEPS tesk_core tesk_bc)

tesk_test(tesk_bake_bcenc_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/images/bcenc/bcenc_test.cpp
  DEPS tesk_bake_bcenc tesk_bc)
if(TARGET tesk_bake_bcenc_tests)
  target_compile_definitions(tesk_bake_bcenc_tests PRIVATE TESK_PIL_DECODE="${CMAKE_SOURCE_DIR}/tesk/tests/bc/pil_decode.py")
endif()
# The kernels' float sums may be reassociated so that their loops vectorise; the
# result still depends only on the input.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/bc7.cpp ${CMAKE_CURRENT_LIST_DIR}/bc4.cpp
  PROPERTIES COMPILE_OPTIONS "-fno-math-errno;-fno-trapping-math;-fassociative-math;-fno-signed-zeros"
             SKIP_PRECOMPILE_HEADERS ON)
tesk_no_coverage(TARGET tesk_bake_bcenc)
